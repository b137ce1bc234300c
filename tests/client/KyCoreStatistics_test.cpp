// The folder tree count the database scans use and the transfer connection
// count of the statistics: sizes and counts at every depth, hidden entries
// on request, links, pipes and unreadable folders, a stop request, and the
// transfer threads by the direction their names say.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/Thread.h"
#include "client/FolderTreeNode.h"
#include "client/KyCore.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

const FolderTreeNode* Child(const FolderTreeNode& node, const std::string& name) {
  for (const FolderTreeNode& child : node.children) {
    if (child.name == name) return &child;
  }
  return nullptr;
}

class ShareContents : public ::testing::Test {
 protected:
  ShareContents() : m_root(m_dir.File("Music")) {
    std::filesystem::create_directories(m_root + "/Live/Deep");
    std::filesystem::create_directories(m_root + "/.cache");
    std::filesystem::create_directories(m_root + "/Locked");
    WriteFileBytes(m_root + "/a.txt", "abc");
    WriteFileBytes(m_root + "/Live/b.txt", "bbbbb");
    WriteFileBytes(m_root + "/Live/Deep/c.txt", "ccccccc");
    WriteFileBytes(m_root + "/.hidden", "hhhhhhhhhhh");
    WriteFileBytes(m_root + "/.cache/x", "xxxxxxxxxxxxx");
    WriteFileBytes(m_root + "/Locked/secret.txt", "secret");
    symlink((m_root + "/Live").c_str(), (m_root + "/loop").c_str());
    symlink("/", (m_root + "/to-root").c_str());
    mkfifo((m_root + "/pipe").c_str(), 0600);
  }

  TempDir m_dir;
  const std::string m_root;
};

TEST_F(ShareContents, SizesAndCountsAddUpAtEveryDepthWithoutLinksOrPipes) {
  const FolderTreeNode tree = KyCore::CountShareContents(m_root, false);
  EXPECT_EQ(tree.path, m_root);
  EXPECT_EQ(tree.name, "Music");
  EXPECT_TRUE(tree.is_folder);
  EXPECT_EQ(tree.time, 0);
  // a.txt, Live, b.txt, Deep, c.txt, Locked, secret.txt.
  EXPECT_EQ(tree.count, 7u);
  EXPECT_EQ(tree.size, 3u + 5u + 7u + 6u);
  EXPECT_EQ(tree.children.size(), 3u);
  const FolderTreeNode* live = Child(tree, "Live");
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->is_folder);
  EXPECT_EQ(live->path, m_root + "/Live");
  EXPECT_EQ(live->count, 3u);
  EXPECT_EQ(live->size, 12u);
  EXPECT_GT(live->time, 0);
  const FolderTreeNode* deep = Child(*live, "Deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->count, 1u);
  const FolderTreeNode* c = Child(*deep, "c.txt");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->is_folder);
  EXPECT_EQ(c->size, 7u);
  EXPECT_EQ(c->count, 0u);
  for (const char* left : {".hidden", ".cache", "loop", "to-root", "pipe"}) {
    EXPECT_EQ(Child(tree, left), nullptr) << left;
  }

  const FolderTreeNode all = KyCore::CountShareContents(m_root, true);
  EXPECT_EQ(all.count, 10u);
  EXPECT_EQ(all.size, 3u + 5u + 7u + 6u + 11u + 13u);
  ASSERT_NE(Child(all, ".cache"), nullptr);
  EXPECT_EQ(Child(all, ".cache")->size, 13u);
}

TEST_F(ShareContents, AnUnreadableFolderIsListedEmpty) {
  ASSERT_EQ(chmod((m_root + "/Locked").c_str(), 0), 0);
  // Root reads every folder: the count runs as nobody in a child process then.
  const bool asNobody = geteuid() == 0;
  if (asNobody) {
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
  }
  const pid_t child = fork();
  if (child == 0) {
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    const FolderTreeNode tree = KyCore::CountShareContents(m_root, false);
    const FolderTreeNode* locked = Child(tree, "Locked");
    if (!locked) _exit(101);
    if (!locked->is_folder || locked->count != 0 || locked->size != 0) _exit(102);
    _exit(tree.count == 6u && tree.size == 15u ? 0 : 103);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod((m_root + "/Locked").c_str(), 0700);
}

TEST_F(ShareContents, AStoppedWorkerReturnsWhatItHasWithoutWalkingOn) {
  std::atomic<bool> counted{false};
  FolderTreeNode tree;
  auto worker = StartThread("count-test", [&] {
    // Counted only once the stop request is in.
    while (CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tree = KyCore::CountShareContents(m_root, true);
    counted = true;
  });
  ASSERT_TRUE(worker);
  worker->Stop();
  worker->Wait();
  ASSERT_TRUE(counted.load());
  EXPECT_TRUE(tree.children.empty());
  EXPECT_EQ(tree.count, 0u);
  EXPECT_EQ(tree.name, "Music");
}

TEST(TransferConnections, TransferThreadsAreCountedByTheirDirection) {
  int outgoing = -1;
  int incoming = -1;
  KyCore::CountTransferConnections(outgoing, incoming);
  EXPECT_EQ(outgoing, 0);
  EXPECT_EQ(incoming, 0);

  std::vector<std::shared_ptr<Halcor::Thread>> threads;
  for (const char* name : {"transfer-client-direct-bob", "transfer-client-passive-carol", "transfer-server-proxy-bob",
                           "a-transfer-client-lookalike", "transfer-scheduler"}) {
    threads.push_back(StartThread(name, [] {
      while (CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  }
  KyCore::CountTransferConnections(outgoing, incoming);
  EXPECT_EQ(outgoing, 2);
  EXPECT_EQ(incoming, 1);
  for (auto& thread : threads) {
    thread->Stop();
    thread->Wait();
  }
  ASSERT_TRUE(WaitUntil([&] {
    KyCore::CountTransferConnections(outgoing, incoming);
    return outgoing == 0 && incoming == 0;
  }));
}

}  // namespace
