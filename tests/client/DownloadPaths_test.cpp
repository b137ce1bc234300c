#include "client/DownloadPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Everything below the folder, as paths relative to it.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    found.insert(fs::relative(entry.path(), folder).string());
  }
  return found;
}

class DownloadPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ToMe());
    fs::create_directories(m_dir.File("outside"));
    fs::create_directory_symlink(m_dir.File("outside"), ToMe() + "/link");
  }
  std::string ToMe() const { return m_dir.File("ToMe"); }

  TempDir m_dir;
};

// What a friend may send as a nick, an album, a picture or a path inside its share.
TEST_F(DownloadPathsTest, HostileNamesAreRefusedAndNothingIsMade) {
  const char* const refused[] = {
      "",                   // empty
      ".",          "..",   // dots
      "..\\x.jpg",          // up and out
      "Bob\\..\\..\\x",     // up from inside
      "Bob/../../x",        // the same with slashes
      "/etc/passwd",        // absolute
      "\\\\server\\share",  // a network path
      "C:\\x.jpg",          // a drive
      "Bob\\a:b\\x.jpg",    // a stream or drive form inside
      "Bob\\\\x.jpg",       // an empty component
      "Bob\\x.jpg\\",       // a trailing separator
      "Bob\\x\001y.jpg",    // a control character
      "Bob\\nel\xC2\x85",     // a C1 control character
      "Bob\\caf\xE9.jpg",     // not UTF-8, which no listing holds
      "link\\x.jpg",        // a link that leads out
      "link\\deeper\\x.jpg",
  };
  const std::set<std::string> before = Tree(m_dir.path());
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    const auto components = SplitDownloadPath(name);
    if (components) {
      EXPECT_FALSE(JoinDownloadPath(ToMe(), *components));
      EXPECT_FALSE(MakeDownloadFolders(ToMe(), *components));
    }
    EXPECT_FALSE(JoinDownloadPath(ToMe(), {"Albums", name, "p.jpg"}));
    EXPECT_FALSE(MakeDownloadFolders(ToMe(), {"Albums", name, "p.jpg"}));
  }
  EXPECT_EQ(Tree(m_dir.path()), before);
}

TEST_F(DownloadPathsTest, MakesEveryLevelButTheLast) {
  const auto components = SplitDownloadPath("Bob\\Photos/2008\\a.jpg");
  ASSERT_TRUE(components);
  const auto full = MakeDownloadFolders(ToMe(), *components);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, ToMe() + "/Bob/Photos/2008/a.jpg");
  EXPECT_TRUE(fs::is_directory(ToMe() + "/Bob/Photos/2008"));
  EXPECT_FALSE(fs::exists(*full));

  // Names Linux keeps as they are, as a friend's tree may hold them.
  EXPECT_EQ(MakeDownloadFolders(ToMe(), {"Bob ", "notes.", "x.txt."}), ToMe() + "/Bob /notes./x.txt.");

  // A bare file name makes nothing.
  const std::set<std::string> before = Tree(ToMe());
  EXPECT_EQ(MakeDownloadFolders(ToMe(), {"b.jpg"}), ToMe() + "/b.jpg");
  EXPECT_EQ(Tree(ToMe()), before);
}

TEST_F(DownloadPathsTest, NoDownloadFolderNoPath) {
  EXPECT_FALSE(JoinDownloadPath("", {"Bob", "a.jpg"}));
  EXPECT_FALSE(MakeDownloadFolders("", {"Bob", "a.jpg"}));
  // A level that is a file cannot be made a folder.
  ASSERT_TRUE(WriteFileBytes(ToMe() + "/Bob", "a file"));
  EXPECT_FALSE(MakeDownloadFolders(ToMe(), {"Bob", "Photos", "a.jpg"}));
}

}  // namespace
