// A friend's listing file: named from a checked user id, written under a
// temporary name, capped, and given its real name only when complete.
#include "client/BrowseListingFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

// Folders are listed as well as files. The sort is needed because directory iteration has no fixed
// order and the tests compare whole lists.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    files.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class BrowseListingFileTest : public ::testing::Test {
 protected:
  BrowseListingFileTest() { std::filesystem::create_directories(m_server); }
  TempDir m_root;
  // Must stay below m_root, since members are initialised in the order they are declared.
  const std::string m_server = m_root.File("alice/server");
};

TEST_F(BrowseListingFileTest, UserIdsThatAreNoPlainNameAreRefused) {
  // The explicit length 3 keeps the NUL and the b after it; built from the bare literal, the
  // string would be just "a".
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "../bob", "../../etc/passwd", "a/b", "a\\b", std::string("a\0b", 3),
                                "a\nb", "caf\xE9"}) {
    BrowseListingFile file;
    EXPECT_EQ(BrowseListingFile::ListingPath(m_server, id), "") << id;
    EXPECT_FALSE(file.Open(m_server, id, 1000)) << id;
  }
  // Lists from the root, not from the server folder, so a file that "../bob" had put one level up
  // would be seen.
  EXPECT_EQ(FilesBelow(m_root.path()), (std::vector<std::string>{"alice", "alice/server"}));
  EXPECT_EQ(BrowseListingFile::ListingPath(m_server, "bob"), m_server + "/bob_browse.xml");
}

TEST_F(BrowseListingFileTest, TheListingGetsItsNameOnlyWhenComplete) {
  const std::string listing = m_server + "/bob_browse.xml";
  ASSERT_TRUE(WriteFileBytes(listing, "the previous listing"));
  BrowseListingFile file;
  ASSERT_TRUE(file.Open(m_server, "bob", 1000));
  ASSERT_TRUE(file.Append("<response>\n"));
  ASSERT_TRUE(file.Append("</response>\n"));
  EXPECT_EQ(ReadFileBytes(listing), "the previous listing") << "a reader never sees a half-written listing";
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFileBytes(listing), "<response>\n</response>\n");
  // 11 bytes of opening line and 12 of closing line; the count is still readable after Commit.
  EXPECT_EQ(file.Size(), 23u);
  // A single name is left, so the temporary file is gone too.
  EXPECT_EQ(FilesBelow(m_server), std::vector<std::string>{"bob_browse.xml"});
}

// The cap is inclusive: 5 + 5 bytes fill the 10 exactly, the eleventh is refused, and the refused
// byte is not counted. The inner scope destroys the file object without a Commit, which has to
// remove what was written before the folder is looked at.
TEST_F(BrowseListingFileTest, BytesPastTheCapAreRefusedAndADroppedListingLeavesNothing) {
  {
    BrowseListingFile file;
    ASSERT_TRUE(file.Open(m_server, "bob", 10));
    EXPECT_TRUE(file.Append("12345"));
    EXPECT_TRUE(file.Append("67890"));
    EXPECT_FALSE(file.Append("1"));
    EXPECT_EQ(file.Size(), 10u);
  }
  EXPECT_TRUE(FilesBelow(m_server).empty());
}

}  // namespace
