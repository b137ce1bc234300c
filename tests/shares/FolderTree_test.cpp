#include "shares/FolderTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "base/Thread.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// relative path -> (folder?, size) of every entry of the tree.
using Listing = std::map<std::string, std::pair<bool, std::int64_t>>;

void Collect(const FolderEntry& folder, const std::string& root, Listing& out) {
  for (const FolderEntry& child : folder.children) {
    out[child.path.substr(root.size() + 1)] = {child.isFolder, child.size};
    Collect(child, root, out);
  }
}

class FolderTreeTest : public ::testing::Test {
 protected:
  FolderTreeTest() : m_share(m_dir.File("share")) {
    Write("share/a.txt", "aaa");
    Write("share/sub/b.txt", "bbbbb");
    Write("share/sub/deeper/c.txt", "c");
    std::filesystem::create_directories(m_share + "/empty");
    Write("share/.hidden.txt", "h");
    Write("share/.hiddendir/inside.txt", "hh");
    Write("share/~lock.doc", "x");
    Write("share/part.avi.!qv", "x");
    Write("share/Thumbs.db", "x");
    Write("share/latin1-\xE9.txt", "x");
    Write("share/tab\there.txt", "x");
    Write("share/back\\slash.txt", "x");
    Write("outside.txt", "outside");
    EXPECT_EQ(mkfifo((m_share + "/pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(m_dir.File("outside.txt"), m_share + "/out.txt");
    std::filesystem::create_symlink(m_share + "/sub/b.txt", m_share + "/in.txt");
    std::filesystem::create_symlink(m_share + "/sub", m_share + "/subagain");
    std::filesystem::create_symlink(m_share + "/nothing", m_share + "/dangling");
  }
  void Write(const std::string& relative, const std::string& bytes) {
    const std::string path = m_dir.File(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
  }

  TempDir m_dir;
  const std::string m_share;
};

TEST_F(FolderTreeTest, ListsWhatAScanIndexes) {
  const Listing plain = {
      {"a.txt", {false, 3}},   {"empty", {true, 0}},           {"in.txt", {false, 5}},
      {"sub", {true, 6}},      {"sub/b.txt", {false, 5}},      {"sub/deeper", {true, 1}},
      {"sub/deeper/c.txt", {false, 1}},
  };
  Listing withHidden = plain;
  withHidden[".hidden.txt"] = {false, 1};
  withHidden[".hiddendir"] = {true, 2};
  withHidden[".hiddendir/inside.txt"] = {false, 2};

  for (const bool showHidden : {false, true}) {
    LogCapture log;
    FolderEntry tree;
    ASSERT_TRUE(ListFolderTree(m_share + "/", showHidden, m_share, tree));
    EXPECT_EQ(tree.path, m_share);
    EXPECT_EQ(tree.name, "share");
    EXPECT_TRUE(tree.isFolder && tree.listed);
    Listing listed;
    Collect(tree, m_share, listed);
    const Listing& expected = showHidden ? withHidden : plain;
    EXPECT_EQ(listed, expected) << showHidden;
    EXPECT_EQ(tree.entryCount, static_cast<std::int64_t>(expected.size())) << showHidden;
    EXPECT_EQ(tree.size, showHidden ? 17 : 14) << showHidden;
    // Names in byte order at every level.
    std::vector<std::string> names;
    for (const FolderEntry& child : tree.children) names.push_back(child.name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // One line for each name that friends could not be shown and each link left out.
    for (const std::string& line :
         {"SHARES: Skipped " + m_share + "/latin1-\\xE9.txt: the name is not UTF-8 text",
          "SHARES: Skipped " + m_share + "/tab\\there.txt: the name is not UTF-8 text",
          "SHARES: Skipped " + m_share + "/back\\slash.txt: a backslash",
          "SHARES: Skipped the link " + m_share + "/out.txt: it leads out of the shared folder",
          "SHARES: Skipped the link " + m_share + "/subagain: links to folders are not followed",
          "SHARES: Skipped the link " + m_share + "/dangling: it leads nowhere"}) {
      EXPECT_EQ(log.Count(line), 1) << line;
    }
  }

  // Times to the nanosecond, as the file system has them.
  FolderEntry tree;
  ASSERT_TRUE(ListFolderTree(m_share, false, m_share, tree));
  struct stat st {};
  ASSERT_EQ(stat((m_share + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(tree.children[0].name, "a.txt");
  EXPECT_EQ(tree.children[0].modifiedTime, st.st_mtim.tv_sec);
  EXPECT_EQ(tree.children[0].modifiedNs, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
}

// A subfolder of the share is listed with the share's rules: a link that
// leaves the subfolder but stays in the share is still the share's file.
TEST_F(FolderTreeTest, ASubfolderIsListedUnderItsSharesRules) {
  std::filesystem::create_symlink(m_share + "/a.txt", m_share + "/sub/up.txt");
  FolderEntry tree;
  ASSERT_TRUE(ListFolderTree(m_share + "/sub", false, m_share, tree));
  Listing listed;
  Collect(tree, m_share + "/sub", listed);
  EXPECT_EQ(listed, (Listing{{"b.txt", {false, 5}}, {"deeper", {true, 1}}, {"deeper/c.txt", {false, 1}},
                             {"up.txt", {false, 3}}}));
}

TEST_F(FolderTreeTest, OneEntryIsJudgedByTheSameRules) {
  struct Case {
    std::string relative;
    bool showHidden;
    bool listed;
    bool isFolder;
    std::int64_t size;
  };
  const Case cases[] = {
      {"a.txt", false, true, false, 3},       {"sub", false, true, true, 0},
      {"in.txt", false, true, false, 5},      {".hidden.txt", false, false, false, 0},
      {".hidden.txt", true, true, false, 1},  {"~lock.doc", true, false, false, 0},
      {"pipe", false, false, false, 0},       {"out.txt", false, false, false, 0},
      {"subagain", false, false, false, 0},   {"latin1-\xE9.txt", false, false, false, 0},
      {"missing.txt", false, false, false, 0},
  };
  for (const Case& c : cases) {
    const std::optional<FolderEntry> entry = InspectShareEntry(m_share + "/" + c.relative, m_share, c.showHidden);
    ASSERT_EQ(entry.has_value(), c.listed) << c.relative;
    if (!entry) continue;
    EXPECT_EQ(entry->isFolder, c.isFolder) << c.relative;
    EXPECT_EQ(entry->size, c.size) << c.relative;
    EXPECT_TRUE(entry->children.empty()) << c.relative;
  }
  EXPECT_TRUE(IsIndexedName("folder~", true, false));
  EXPECT_TRUE(IsIndexedName("~folder", true, false)) << "only files have names that are never shared";
  EXPECT_FALSE(IsIndexedName("~file", false, false));
  EXPECT_FALSE(IsIndexedName(".dot", true, false));
  EXPECT_TRUE(IsIndexedName(".dot", true, true));
  EXPECT_FALSE(IsIndexedName("a\\b", true, true));
  EXPECT_FALSE(IsIndexedName("\x7F", true, true));
  EXPECT_FALSE(IsIndexedName("a name=b", true, true)) << "the browse listing could not carry it";
}

TEST_F(FolderTreeTest, AFolderThatCannotBeListedSaysSo) {
  FolderEntry tree;
  EXPECT_TRUE(ListFolderTree(m_dir.File("gone"), false, m_dir.File("gone"), tree));
  EXPECT_FALSE(tree.listed);
  EXPECT_TRUE(tree.children.empty());
  EXPECT_TRUE(ListFolderTree(m_share + "/a.txt", false, m_share, tree));
  EXPECT_FALSE(tree.listed) << "a file is no folder";
}

TEST_F(FolderTreeTest, AStopRequestEndsTheListing) {
  std::atomic<int> result{-1};
  auto thread = StartThread("db-list", [&] {
    Halcor::GetCurrentThread()->Stop();
    FolderEntry tree;
    result = ListFolderTree(m_share, false, m_share, tree) ? 1 : 0;
  });
  ASSERT_TRUE(thread);
  thread->Wait();
  EXPECT_EQ(result.load(), 0);
}

// A tree wide and deep enough for the listing to be shared among threads:
// ten folders of twelve folders of a hundred files, each file as long as
// its number's last digit; what it holds is returned as Collect lists it.
Listing WriteWideTree(const std::string& root) {
  Listing expected;
  for (int top = 0; top < 10; ++top) {
    const std::string topName = "t" + std::to_string(top);
    std::int64_t topSize = 0;
    for (int sub = 0; sub < 12; ++sub) {
      const std::string subName = topName + "/s" + std::to_string(sub);
      std::filesystem::create_directories(root + "/" + subName);
      std::int64_t subSize = 0;
      for (int file = 0; file < 100; ++file) {
        const std::string name = subName + "/f" + std::to_string(file);
        const std::int64_t size = file % 10;
        EXPECT_TRUE(WriteFileBytes(root + "/" + name, std::string(static_cast<std::size_t>(size), 'x'))) << name;
        expected[name] = {false, size};
        subSize += size;
      }
      expected[subName] = {true, subSize};
      topSize += subSize;
    }
    expected[topName] = {true, topSize};
  }
  return expected;
}

bool SortedAtEveryLevel(const FolderEntry& folder) {
  for (std::size_t i = 1; i < folder.children.size(); ++i) {
    if (!(folder.children[i - 1].name < folder.children[i].name)) return false;
  }
  for (const FolderEntry& child : folder.children) {
    if (!SortedAtEveryLevel(child)) return false;
  }
  return true;
}

// A folder of many files beside one of a few: a helper takes the large one
// while the scanning thread lists the small one and then waits for folders.
Listing WriteLopsidedTree(const std::string& root) {
  Listing expected;
  for (const auto& [folder, files] : {std::pair<std::string, int>{"a", 6000}, {"b", 300}}) {
    std::filesystem::create_directories(root + "/" + folder);
    for (int file = 0; file < files; ++file) {
      const std::string name = folder + "/f" + std::to_string(file);
      EXPECT_TRUE(WriteFileBytes(root + "/" + name, "x")) << name;
      expected[name] = {false, 1};
    }
    expected[folder] = {true, files};
  }
  return expected;
}

// The trees, written once for the cases below.
class FolderTreeWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    s_wide = new Listing(WriteWideTree(s_dir->File("wide")));
    s_lopsided = new Listing(WriteLopsidedTree(s_dir->File("lopsided")));
  }
  static void TearDownTestSuite() {
    delete s_wide;
    delete s_lopsided;
    delete s_dir;
  }
  static inline TempDir* s_dir = nullptr;
  static inline const Listing* s_wide = nullptr;
  static inline const Listing* s_lopsided = nullptr;
  const std::string root = s_dir->File("wide");
  const Listing& expected = *s_wide;
};

// The same tree, sums and order whether helpers list folders beside the
// scanning thread or none can be started.
TEST_F(FolderTreeWalk, AWideTreeIsListedWholeByAsManyThreadsAsCouldStart) {
  for (const bool helpersStart : {true, false}) {
    FakeEnv env;
    ScopedEnvInstaller installed(env);
    if (!helpersStart) env.FailThreadStarts("no threads today");
    LogCapture log;
    FolderEntry tree;
    EXPECT_TRUE(ListFolderTree(root, false, root, tree)) << helpersStart;
    Listing listed;
    Collect(tree, root, listed);
    EXPECT_EQ(listed, expected) << helpersStart;
    EXPECT_EQ(tree.entryCount, static_cast<std::int64_t>(expected.size())) << helpersStart;
    EXPECT_EQ(tree.size, 10 * 12 * 450) << helpersStart;
    EXPECT_TRUE(SortedAtEveryLevel(tree)) << helpersStart;
    EXPECT_EQ(log.Count("SHARES: A listing helper could not be started (no threads today)"),
              helpersStart || env.RefusedThreadStarts() == 0 ? 0 : 1)
        << "one line, however many folders wait";
  }
}

// A pause reaches the helpers and the scanning thread, also while that
// thread only waits for the folder a helper lists (the pause comes 60 ms
// in: a sanitized build lists the small folder in about 20 ms, the large one
// in 400), and the listing goes on whole after it; a stop ends every thread
// of it. The worker checks on after listing, so that a listing that ended
// first still enters the pause.
TEST_F(FolderTreeWalk, APauseAndAStopReachEveryThreadOfTheListing) {
  const std::string lopsided = s_dir->File("lopsided");
  std::atomic<int> result{-1};
  FolderEntry tree;
  auto worker = StartThread("db-list", [&] {
    result = ListFolderTree(lopsided, false, lopsided, tree) ? 1 : 0;
    while (CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(worker);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  worker->Pause();
  EXPECT_TRUE(WaitUntil([&] { return worker->GetState() == Halcor::Thread::kPaused; }, std::chrono::seconds(30)))
      << "the worker enters the pause a helper waits out";
  worker->Resume();
  ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }, std::chrono::seconds(60)));
  EXPECT_EQ(result.load(), 1);
  Listing listed;
  Collect(tree, lopsided, listed);
  EXPECT_EQ(listed, *s_lopsided);
  worker->Stop();
  ASSERT_TRUE(worker->WaitFor(std::chrono::seconds(30)));

  // Stopped while it lists: every thread leaves, and the tree holds what was listed.
  std::atomic<int> stoppedResult{-1};
  FolderEntry partial;
  auto stopped = StartThread("db-list", [&] { stoppedResult = ListFolderTree(root, false, root, partial) ? 1 : 0; });
  ASSERT_TRUE(stopped);
  stopped->Stop();
  ASSERT_TRUE(stopped->WaitFor(std::chrono::seconds(30))) << "the listing's threads end at the stop";
  EXPECT_NE(stoppedResult.load(), -1);
  Listing some;
  Collect(partial, root, some);
  for (const auto& [path, entry] : some) {
    if (!entry.first) EXPECT_EQ(expected.count(path), 1u) << path;
  }
}

}  // namespace
