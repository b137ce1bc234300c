#include "shares/FolderTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "base/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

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

}  // namespace
