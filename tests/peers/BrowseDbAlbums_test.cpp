/*
 * Checks how a friend's album list in XML becomes stored albums: first the parser alone, then
 * replacing a user's rows in the database, then restoring lists from files in the server folder.
 * Albums are compared as one line of text each, so a failure shows every field at once. The
 * database tests install BrowseDb in the fixture's constructor and call Init() before using it;
 * the upgrade test first seeds old version numbers and files, because Init() is what runs the
 * upgrade.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers/BrowseDb.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

// name|caption|count|thumbnail item|thumbnail size|added
std::string Describe(const AlbumInfo& album) {
  // Empty texts leave nothing between the bars: an album with only the name A and a count of 3
  // reads "A||3||0|0".
  return album.name + "|" + album.caption + "|" + std::to_string(album.count) + "|" + album.thumbnailItem + "|" +
         std::to_string(album.thumbnailSize) + "|" + std::to_string(album.added);
}

std::vector<std::string> Describe(const std::vector<AlbumInfo>& albums) {
  std::vector<std::string> out;
  for (const AlbumInfo& album : albums) out.push_back(Describe(album));
  return out;
}

TEST(AlbumListTest, ReadsEachAlbumAsTheTextGivesIt) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> albums;
  };
  // Some expected numbers are limits. A size is held between 0 and 1099511627776, which is 2 to
  // the power of 40, and a time between 0 and 253402300799, the last second of the year 9999. A
  // number must be readable as a whole: "1e3" gives 0 and not 1, and " 5" gives 0 because of its
  // space. A count of 4294967295 also gives 0 instead of wrapping to -1.
  const std::vector<Case> cases = {
      {"every attribute, names and captions unescaped",
       "<albums><file fid=\"Sea &amp; Sun\" caption=\"&quot;Hot&quot; &lt;days&gt;\" num=\"12\" imageid=\"img7\" "
       "th_size=\"5000000000\" added=\"1200000000\"/></albums>",
       {"Sea & Sun|\"Hot\" <days>|12|img7|5000000000|1200000000"}},
      {"two albums in the order of the text",
       "<file fid=\"B\" added=\"2\"/>\n<file fid=\"A\" added=\"1\"/>",
       {"B||0||0|2", "A||0||0|1"}},
      {"no caption gives an empty one", "<file fid=\"A\" num=\"3\"/>", {"A||3||0|0"}},
      {"no fid skips the album", "<file caption=\"x\" num=\"3\"/><file fid=\"B\"/>", {"B||0||0|0"}},
      {"an empty fid skips the album", "<file fid=\"\" num=\"3\"/>", {}},
      {"numbers that do not read count 0",
       "<file fid=\"A\" num=\"many\" th_size=\"1e3\" added=\" 5\"/><file fid=\"B\" num=\"-3\"/>"
       "<file fid=\"C\" num=\"4294967295\"/>",
       {"A||0||0|0", "B||0||0|0", "C||0||0|0"}},
      {"times past 2038 keep 64 bits", "<file fid=\"A\" added=\"4102444800\"/>", {"A||0||0|4102444800"}},
      {"sizes and times past their bounds are held at them",
       "<file fid=\"A\" th_size=\"9223372036854775807\" added=\"9223372036854775807\"/>"
       "<file fid=\"B\" th_size=\"-1\" added=\"-9223372036854775808\"/>",
       {"A||0||1099511627776|253402300799", "B||0||0|0"}},
      {"a value without its closing quote is missing", "<file fid=\"A\" caption=\"open/>", {"A||0||0|0"}},
      {"an unterminated <file ends the list",
       "<file fid=\"A\"/>\n<file fid=\"B\" caption=\"never ends\n",
       {"A||0||0|0"}},
      {"a <file without its end at the very end", "<file", {}},
      {"nothing that looks like an album", "fid=\"A\"/><filx fid=\"B\"/>", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(BrowseDb::ParseAlbumListXML(c.text)), c.albums) << c.what;
  }
}

class BrowseAlbumsTest : public SharesAndContactsFixture {
 protected:
  BrowseAlbumsTest() { m_browse = Install<BrowseDb>(); }

  // In name order: the table gives them in no order of its own.
  std::vector<std::string> Stored(const std::string& userId) {
    // Sorting the described lines sorts by name, since the name comes first in each.
    std::vector<std::string> albums = Describe(m_browse->GetAlbumsOfUser(userId));
    std::sort(albums.begin(), albums.end());
    return albums;
  }

  void WriteServerFile(const std::string& name, const std::string& content) {
    // The folder is created when needed, so a test may write files before Init() has run.
    const std::filesystem::path folder = std::filesystem::path(UserDir()) / "server";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << content;
  }

  BrowseDb* m_browse = nullptr;
};

TEST_F(BrowseAlbumsTest, ANewListReplacesTheFriendsAlbumsKeepingWhenTheyWereAdded) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(m_browse->ReplaceAlbumsOfUser(
      "<file fid=\"Trip\" caption=\"Sea\" num=\"3\" imageid=\"t1\" th_size=\"10\" added=\"100\"/>"
      "<file fid=\"Old\" added=\"50\"/>",
      "bob"));
  ASSERT_TRUE(m_browse->ReplaceAlbumsOfUser("<file fid=\"Cat\" added=\"70\"/>", "carl"));

  // Trip is still there with a new caption, count and thumbnail; Home is new; Old is gone.
  ASSERT_TRUE(m_browse->ReplaceAlbumsOfUser(
      "<file fid=\"Trip\" caption=\"Sea and sand\" num=\"5\" imageid=\"t2\" th_size=\"20\" added=\"999\"/>"
      "<file fid=\"Home\" added=\"300\"/>",
      "bob"));
  // Trip takes its caption, count and thumbnail from the new list but keeps 100 as its time, not
  // the 999 sent with it. Home has no stored row, so its own 300 is used.
  EXPECT_EQ(Stored("bob"), (std::vector<std::string>{"Home||0||0|300", "Trip|Sea and sand|5|t2|20|100"}));
  EXPECT_EQ(Stored("carl"), (std::vector<std::string>{"Cat||0||0|70"}));
  // No row may keep another value in `updated` once a replacement is done, for either user.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseAlbums WHERE updated!=1;"), "0");

  // An empty list or an empty user id is refused and changes nothing. An empty text therefore does
  // not clear a friend's albums, as the two rows still stored for bob show.
  EXPECT_FALSE(m_browse->ReplaceAlbumsOfUser("", "bob"));
  EXPECT_FALSE(m_browse->ReplaceAlbumsOfUser("<file fid=\"X\"/>", ""));
  EXPECT_EQ(Stored("bob").size(), 2u);
}

TEST_F(BrowseAlbumsTest, AListCutOffInsideAnAlbumStoresTheAlbumsBeforeIt) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(m_browse->ReplaceAlbumsOfUser("<file fid=\"Trip\" added=\"1\"/>\n<file fid=\"Cut\" caption=\"", "bob"));
  EXPECT_EQ(Stored("bob"), (std::vector<std::string>{"Trip||0||0|1"}));
}

// Earlier releases kept each friend's album list in the server folder; the
// upgrade that made BrowseAlbums brings them in.
TEST_F(BrowseAlbumsTest, TheUpgradeRestoresTheAlbumFilesOfEarlierReleases) {
  // Seeding comes before Init(), which then finds browse_v at 6 and runs the step that creates the
  // table and reads the files. The same run ends at version 8.
  Seed("CREATE TABLE UserSettings (key TEXT PRIMARY KEY ON CONFLICT REPLACE, int_value INTEGER, str_value TEXT);"
       "INSERT INTO UserSettings (key, int_value) VALUES ('settings_v', 3), ('shares_v', 9), ('contactlist_v', 8), "
       "('browse_v', 6);");
  // The last album is cut off, so only Trip and Home are expected from this file.
  WriteServerFile("bob_albums.xml", "<file fid=\"Trip\" caption=\"Sea\" num=\"3\" added=\"100\"/>"
                                    "<file fid=\"Home\" added=\"4102444800\"/><file fid=\"Cut\"");
  WriteServerFile("carl_albums.xml", "");
  // Nothing stands before "_albums.xml", so there is no user to store the album for. This name and
  // the control character in the next one account for the two log lines expected below.
  WriteServerFile("_albums.xml", "<file fid=\"Nobody\"/>");
  WriteServerFile("\x01_albums.xml", "<file fid=\"Control\"/>");
  WriteServerFile("dan_albums.xml.bak", "<file fid=\"Backup\"/>");
  // A folder whose name fits the pattern must be passed over without failing the upgrade.
  std::filesystem::create_directories(std::filesystem::path(UserDir()) / "server" / "eve_albums.xml");
  LogCapture log;

  ASSERT_TRUE(Init());

  EXPECT_EQ(log.Count("Version 6->7 changes: Adding BrowseAlbums table and restoring albums"), 1);
  EXPECT_EQ(Stored("bob"), (std::vector<std::string>{"Home||0||0|4102444800", "Trip|Sea|3||0|100"}));
  // Only bob may have rows: carl's file is empty, two names give no user id, dan's file has
  // another ending and eve's entry is a folder.
  EXPECT_EQ(Column("SELECT DISTINCT user FROM BrowseAlbums ORDER BY user;"), std::vector<std::string>{"bob"});
  EXPECT_EQ(log.Count("no user id in its name"), 2);
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='browse_v';"), "8");
}

TEST_F(BrowseAlbumsTest, RestoringAgainUpdatesWhatIsStored) {
  ASSERT_TRUE(Init());
  WriteServerFile("bob_albums.xml", "<file fid=\"Trip\" caption=\"Sea\" added=\"100\"/>");
  ASSERT_TRUE(m_browse->RestoreAlbums());
  WriteServerFile("bob_albums.xml", "<file fid=\"Trip\" caption=\"Sand\" added=\"200\"/>");
  ASSERT_TRUE(m_browse->RestoreAlbums());
  // The caption comes from the second file, while the time stays at the 100 stored first, the same
  // rule as for a replaced list.
  EXPECT_EQ(Stored("bob"), (std::vector<std::string>{"Trip|Sand|0||0|100"}));
}

}  // namespace
