/*
 * Feeds single search results to AddRemoteFileEntry and reads the BrowseData rows back with SQL,
 * so the returned status and the stored tree are both checked. One call has to create the missing
 * folders above the file, carry its size and counts up to the root, and pick a status from earlier
 * sightings and local content. Input that cannot name a file in a friend's tree has to leave the
 * table empty.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "peers/BrowseDb.h"
#include "shares/ListedNumbers.h"
#include "tests/peers/BrowseTreeFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

using BrowseSearchResultTest = BrowseTreeFixture;

TEST_F(BrowseSearchResultTest, AFileDeepInAFriendsShareGetsItsFoldersAndIsMarkedViewed) {
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Music\\Rock\\a.mp3", kHash, 100), BrowseDb::kStatusNew);
  // path, name, type, status, viewed, files, folders, size, parent's path
  const Table expected = {
      {"", "bob", "1", "2", "0", "1", "2", "100", "NULL"},
      {"Music", "Music", "1", "2", "0", "1", "1", "100", ""},
      {"Music\\Rock", "Rock", "1", "2", "0", "1", "0", "100", "Music"},
      {"Music\\Rock\\a.mp3", "a.mp3", "0", "1", "1", "0", "0", "100", "Music\\Rock"},
  };
  // The LEFT JOIN keeps the root, which has no parent row and so shows NULL in the last column.
  const std::string rows =
      "SELECT b.path, b.name, b.type, b.status, b.viewed, b.files, b.folders, b.size, p.path FROM BrowseData b "
      "LEFT JOIN BrowseData p ON p.id=b.parent WHERE b.nick='bob' ORDER BY b.path;";
  EXPECT_EQ(Rows(rows), expected);

  // Seen again: the same rows, the file keeps its time and its viewed status.
  ASSERT_EQ(Exec("UPDATE BrowseData SET dateMod=77 WHERE path='Music\\Rock\\a.mp3';"), 0);
  // The first call returned New although it stored the row as viewed: the result describes the
  // file before this sighting, so Viewed comes back from the second call on.
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Music\\Rock\\a.mp3", kHash, 100), BrowseDb::kStatusViewed);
  EXPECT_EQ(Rows(rows), expected);
  EXPECT_EQ(Query("SELECT dateMod FROM BrowseData WHERE path='Music\\Rock\\a.mp3';"), "77");
}

TEST_F(BrowseSearchResultTest, ContentPresentLocallyIsAvailable) {
  Row root;
  root.type = 1;
  Add("bob", root);
  Row docs = root;
  docs.path = "Docs";
  Add("bob", docs);
  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, modifiedTime, size) VALUES ('/tome/x', '" +
                 std::string(kHash) + "', 1, 50);"),
            0);
  // The match is by checksum and size 50; the local path /tome/x has nothing in common with the
  // listed one. Root and Docs exist already, so Sub is the one folder added.
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Docs\\Sub\\b.txt", kHash, 50), BrowseDb::kStatusAvailable);
  EXPECT_EQ(Column("SELECT path FROM BrowseData WHERE nick='bob' ORDER BY path;"),
            (std::vector<std::string>{"", "Docs", "Docs\\Sub", "Docs\\Sub\\b.txt"}));
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='Docs\\Sub\\b.txt';"), "3");
}

TEST_F(BrowseSearchResultTest, ASizePastTheBoundIsHeldAtItAndTheTotalsAddUp) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Music\\a.mp3", kHash, kMost), BrowseDb::kStatusNew);
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Music\\b.mp3", kHash, kMost), BrowseDb::kStatusNew);
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Music\\c.mp3", kHash, -5), BrowseDb::kStatusNew);
  const std::string most = std::to_string(listed::kMaxSize);
  // Both huge sizes are cut to kMaxSize before they are summed, since adding two int64 maxima
  // would overflow. The negative size counts as 0, which leaves the folders at exactly twice the
  // bound.
  EXPECT_EQ(Rows("SELECT path, size FROM BrowseData WHERE nick='bob' ORDER BY path;"),
            (Table{{"", std::to_string(2 * listed::kMaxSize)},
                   {"Music", std::to_string(2 * listed::kMaxSize)},
                   {"Music\\a.mp3", most},
                   {"Music\\b.mp3", most},
                   {"Music\\c.mp3", "0"}}));
}

TEST_F(BrowseSearchResultTest, PathsThatCannotBeATreePathAreRefused) {
  // Besides empty, dotted and drive parts, the list holds a file with no folder, a control byte, a
  // lone \xE9 that is not valid UTF-8, and U+0085, a control character in valid UTF-8.
  const std::vector<std::string> paths = {"",           "a.mp3",       "Music\\..\\a.mp3", "Music\\\\a.mp3",
                                          "\\Music\\a", "Music\\a\\",  "Music/Rock\\a",    "C:\\a.mp3",
                                          "Music\\.",   "Music\\a\x01", "Music\\caf\xE9.mp3",   "Music\\nel\xC2\x85"};
  LogCapture log;
  for (const std::string& path : paths) {
    EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", path, kHash, 1), -1) << path;
  }
  EXPECT_EQ(m_browse->AddRemoteFileEntry("", "Music\\a.mp3", kHash, 1), -1);
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Music\\a.mp3", "", 1), -1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData;"), "0");
  // One log line per refusal: the 12 paths plus the empty nick and the empty hash make 14.
  EXPECT_EQ(log.Count("BROWSE:: Refusing a search result"), static_cast<int>(paths.size()) + 2);
}

}  // namespace
