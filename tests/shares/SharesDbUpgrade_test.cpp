// Upgrading the shares tables from every older schema version, built here
// from what each version held.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/support/UserDatabaseFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Builds the settings table with the three schema versions. Only shares_v varies, so the upgrade
// under test is the shares one. The key replaces on conflict, so stamping a new version overwrites
// the row instead of adding a second.
std::string Settings(int sharesVersion) {
  return "CREATE TABLE UserSettings (key TEXT PRIMARY KEY ON CONFLICT REPLACE, int_value INTEGER, str_value TEXT);"
         "INSERT INTO UserSettings (key, int_value) VALUES ('settings_v', 3), ('contactlist_v', 8), ('shares_v', " +
         std::to_string(sharesVersion) + ");";
}

// Groups exist before grants can name them.
const char* kGroupsTable =
    "CREATE TABLE Groups (groupid TEXT NOT NULL, userid TEXT, deleted INTEGER DEFAULT 0, "
    "PRIMARY KEY (groupid, userid) ON CONFLICT REPLACE);"
    "INSERT INTO Groups VALUES ('Work', '', 0), ('Friends', '', 0), ('Contacts', '', 0);";

// The share's path is itself the table name, hence the double quotes around it. The old form has
// three columns and no row; the current form has 13 columns and one file row, which lets the tests
// tell a kept table from one that was rebuilt empty.
std::string ShareTable(const std::string& path, bool current) {
  const std::string quoted = "\"" + path + "\"";
  if (!current) return "CREATE TABLE " + quoted + " (id INTEGER PRIMARY KEY, path TEXT, name TEXT);";
  return "CREATE TABLE " + quoted +
         " (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, path TEXT, name TEXT, parent INTEGER, type INTEGER, "
         "size INTEGER, folders INTEGER DEFAULT 0, files INTEGER DEFAULT 0, modifiedTime INTEGER DEFAULT 0, "
         "checksum TEXT, tag TEXT, deleted INTEGER DEFAULT 0, dateAdded INTEGER DEFAULT 0);"
         "INSERT INTO " + quoted + " (path, name, parent, type, size) VALUES ('x\\a.txt', 'a.txt', 0, 0, 5);";
}

// The shares tables as version v left them. Shares have ids 2 and 5 (not the
// ids a fresh insert would give) with a grant each, to Work and to Friends.
std::string SharesFixture(int v) {
  std::string script = Settings(v) + kGroupsTable;
  // Negative versions stand for an unknown stamp on a current layout, so each version test here
  // also accepts v < 0. For -2 both this flag and dateAdded are true, while 4 gets the old tables.
  const bool current = v >= 5 || v < 0;
  if (!current) {
    script +=
        "CREATE TABLE FromMeShares (id INTEGER PRIMARY KEY, path TEXT UNIQUE, modifiedTime INTEGER);"
        "CREATE TABLE FileHashes (id INTEGER PRIMARY KEY, path TEXT, checksum TEXT);"
        "INSERT INTO FileHashes (path, checksum) VALUES ('/data/Music/a.mp3', 'abc');"
        "CREATE TABLE Settings (key TEXT, value TEXT);";
  } else {
    script +=
        "CREATE TABLE FromMeShares (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
        "path TEXT UNIQUE ON CONFLICT REPLACE, modifiedTime INTEGER DEFAULT 0, folders INTEGER DEFAULT 0, "
        "files INTEGER DEFAULT 0, deleted INTEGER DEFAULT 0, size INTEGER DEFAULT 0);";
    // The updated column appears from version 8 on, so a start at 5, 6 or 7 has to gain it during
    // the upgrade.
    script +=
        std::string("CREATE TABLE FileHashes (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, path TEXT, ") +
        "checksum TEXT, modifiedTime INTEGER, size INTEGER, deleted INTEGER DEFAULT 0, dateDeleted INTEGER DEFAULT 0" +
        (v >= 8 || v < 0 ? ", updated INTEGER DEFAULT 1" : "") + ");";
    script += "INSERT INTO FileHashes (path, checksum, size) VALUES ('/data/Music/a.mp3', 'abc', 3);";
  }
  // Below version 6 the grants table has four columns; the rollback test counts on that number.
  const bool dateAdded = v >= 6 || v < 0;
  script +=
      std::string("CREATE TABLE FromMePermissions (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, fromMe INTEGER, ") +
      "groupPermission TEXT, permissionType INTEGER DEFAULT 0" + (dateAdded ? ", dateAdded INTEGER DEFAULT 1" : "") +
      ", UNIQUE (fromMe, groupPermission, permissionType) ON CONFLICT IGNORE);";
  // The gap in the ids matters: if an upgrade inserted the shares anew they would become 1 and 2,
  // and the grant for id 2 would then point at Photos instead of Music.
  script += "INSERT INTO FromMeShares (id, path) VALUES (2, '/data/Music'), (5, '/data/Photos');";
  script += "INSERT INTO FromMePermissions (fromMe, groupPermission, permissionType) "
            "VALUES (2, 'Work', 0), (5, 'Friends', 0);";
  script += ShareTable("/data/Music", current) + ShareTable("/data/Photos", current);
  // For other versions the upgrade has to fill FromMes itself; here the rows exist already and
  // must not be doubled.
  if (v < 0) {
    // Already the current layout.
    script +=
        "CREATE TABLE FromMes (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, type INTEGER DEFAULT 0, "
        "ext_id INTEGER NOT NULL);"
        "INSERT INTO FromMes (id, type, ext_id) VALUES (2, 0, 2), (5, 0, 5);";
  }
  return script;
}

// The parameter is the shares version that the seeded database claims to have.
class SharesUpgradeTest : public SharesAndContactsFixture, public ::testing::WithParamInterface<int> {};

TEST_P(SharesUpgradeTest, EveryOlderVersionEndsAtNineWithItsSharesAndGrantsIntact) {
  const int version = GetParam();
  // Seeding comes before Init, which opens the database and upgrades it, and the log capture
  // starts in between so that it sees the upgrade's lines.
  Seed(SharesFixture(version));
  LogCapture log;
  const bool opened = Init();
  // Prints the captured log on failure, since the assertion alone would not tell which step
  // failed.
  if (!opened) for (const auto& line : log.Lines()) std::cerr << line << "\n";
  ASSERT_TRUE(opened);

  EXPECT_EQ(Query("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='shares_v';"), "9");
  EXPECT_EQ(log.Count("SHARES: Incorrect Shares DB version detected: " + std::to_string(version)), 1);
  EXPECT_EQ(log.Count("SHARES: Finished upgrading to version 9"), 1);
  // Only the negative version is reported as unknown, yet it still ends at 9 like the others.
  EXPECT_EQ(log.Count("SHARES: Unknown Shares DB version"), version < 0 ? 1 : 0);

  EXPECT_EQ(ColumnNames("FromMeShares"),
            (std::vector<std::string>{"id", "path", "modifiedTime", "folders", "files", "deleted", "size"}));
  EXPECT_EQ(ColumnNames("FromMePermissions"),
            (std::vector<std::string>{"id", "fromMe", "groupPermission", "permissionType", "dateAdded"}));
  auto hashColumns = ColumnNames("FileHashes");
  EXPECT_NE(std::find(hashColumns.begin(), hashColumns.end(), "updated"), hashColumns.end());
  // Every share is reachable by its own id, once.
  EXPECT_EQ(Rows("SELECT id, type, ext_id FROM FromMes ORDER BY id;"),
            (std::vector<std::vector<std::string>>{{"2", "0", "2"}, {"5", "0", "5"}}));
  // Grants still reach the share they were made for.
  std::vector<std::string> work, friends;
  ASSERT_TRUE(m_shares->GetSharedFoldersForUser(&work, "Work", false));
  ASSERT_TRUE(m_shares->GetSharedFoldersForUser(&friends, "Friends", false));
  // Work was granted id 2 and Friends id 5, so a renumbered share would show up here as a swapped
  // or missing folder.
  EXPECT_EQ(work, std::vector<std::string>{"/data/Music"});
  EXPECT_EQ(friends, std::vector<std::string>{"/data/Photos"});
  // Grants made before dateAdded existed read 1.
  if (version >= 0 && version <= 5) {
    EXPECT_EQ(Query("SELECT MIN(dateAdded) FROM FromMePermissions;"), "1");
  }

  // Share tables have the current columns; a rebuild (0-4) starts them empty.
  EXPECT_EQ(ColumnNames("/data/Music").size(), 13u);
  // The seeded row survives from version 5 on and for -2, because those tables are converted in
  // place.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"/data/Photos\";"), version >= 0 && version <= 4 ? "0" : "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='IndexFromMeNameParent5';"), "1");
  // The insert trigger works on the rebuilt table.
  EXPECT_TRUE(m_shares->AddShare("/data/Video", false));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMes f JOIN FromMeShares s ON f.ext_id=s.id AND f.type=0 "
                  "WHERE s.path='/data/Video';"),
            "1");
  if (version >= 0 && version <= 4) {
    EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='Settings';"), "0");
  }
}

// The values sit on both sides of the layout changes in the fixture: 4 and 5 for the rebuild, 5
// and 6 for dateAdded, 7 and 8 for updated.
INSTANTIATE_TEST_SUITE_P(Versions, SharesUpgradeTest, ::testing::Values(-2, 0, 3, 4, 5, 6, 7, 8));

using SharesUpgradeFailureTest = SharesAndContactsFixture;

// The trigger is created last in the seed, after the fixture has written its own shares_v row, so
// it refuses only the upgrade's stamp. RAISE(ABORT) undoes just the failing statement, so undoing
// the earlier steps is up to the upgrade's own rollback.
TEST_F(SharesUpgradeFailureTest, AFailedVersionStampRollsBackEverythingAndKeepsTheVersion) {
  // The steps all succeed; writing the new version does not.
  Seed(SharesFixture(5) + "INSERT INTO FromMeShares (id, path) VALUES (9, '/data/Caf\xE9');" +
       ShareTable("/data/Caf\xE9", true) +
       "CREATE TRIGGER refuse BEFORE INSERT ON UserSettings WHEN NEW.key='shares_v' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  LogCapture log;
  EXPECT_FALSE(Init());
  EXPECT_EQ(log.Count("SHARES: Upgrade failed and was rolled back; the version stays 5"), 1);
  EXPECT_EQ(log.Count("SHARES: Finished upgrading"), 0);

  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='shares_v';"), "5");
  // Every step that ran is undone: the new column, the conversion, the share tables.
  EXPECT_EQ(ColumnNames("FromMePermissions").size(), 4u);
  // The third path still has its single byte E9, not the UTF-8 pair C3 A9, so the conversion was
  // undone too.
  EXPECT_EQ(Column("SELECT path FROM FromMeShares ORDER BY id;"),
            (std::vector<std::string>{"/data/Music", "/data/Photos", "/data/Caf\xE9"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMePermissions;"), "2");
  // The share table is back under its old name with its row.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"/data/Caf\xE9\";"), "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMes;"), "0");
}

// A share whose path, once in UTF-8, names a folder that is shared already
// (or whose table exists already) gives way instead of failing the upgrade
// on every start.
TEST_F(SharesUpgradeFailureTest, ASharePathThatBecomesATakenNameIsMarkedRemovedAndTheUpgradeCompletes) {
  struct Case {
    const char* what;
    std::string seed;
  };
  // Each seed occupies the name that share 9 would get. The last case collides because SQLite
  // ignores ASCII letter case in table names, although the UNIQUE path column accepts both
  // spellings as different text.
  const Case cases[] = {
      {"another share of the same folder",
       "INSERT INTO FromMeShares (id, path) VALUES (10, '/data/Caf\xC3\xA9');" + ShareTable("/data/Caf\xC3\xA9", true)},
      {"a table of that name without a share", ShareTable("/data/Caf\xC3\xA9", true)},
      {"a share of that name in other letter case",
       "INSERT INTO FromMeShares (id, path) VALUES (10, '/DATA/Caf\xC3\xA9');" + ShareTable("/DATA/Caf\xC3\xA9", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh file, or the seed's CREATE TABLE statements would fail on the tables
    // of the case before. The Close at the end of the loop body releases the file first; in the
    // first round there may be nothing to remove, which is not an error.
    std::filesystem::remove(DbPath());
    Seed(SharesFixture(5) + "INSERT INTO FromMeShares (id, path) VALUES (9, '/data/Caf\xE9');" +
         ShareTable("/data/Caf\xE9", true) + c.seed);
    LogCapture log;
    ASSERT_TRUE(Init());
    // The log shows the byte that is not UTF-8 as an escape.
    EXPECT_EQ(log.Count("SHARES: The share /data/Caf\\xE9 is /data/Caf\xC3\xA9 in UTF-8, which is shared already; "
                        "the older entry is marked removed"),
              1);
    EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='shares_v';"), "9");
    // The losing entry keeps its old bytes and is only flagged, so its path never clashes with the
    // winner's.
    EXPECT_EQ(Rows("SELECT path, deleted FROM FromMeShares WHERE id=9;"),
              (std::vector<std::vector<std::string>>{{"/data/Caf\xE9", "1"}}));
    // The removed share's table goes when the database closes, like any removed share's.
    m_db.Close();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='/data/Caf\xE9';"), "0");
  }
}

// A path is stored as a share row, as a table name and as the start of hash paths, so all must
// change together or lookups between them would stop matching. The group name in a grant is
// converted as well, even though this one has no row in Groups.
TEST_F(SharesUpgradeFailureTest, VersionSixPathsGrantsAndHashesBecomeUtf8) {
  Seed(SharesFixture(6) + "INSERT INTO FromMeShares (id, path) VALUES (9, '/data/Caf\xE9');" +
       ShareTable("/data/Caf\xE9", true) +
       "INSERT INTO FromMePermissions (fromMe, groupPermission, permissionType) VALUES (9, 'Fr\xE8res', 0);"
       "INSERT INTO FileHashes (path, checksum, size) VALUES ('/data/Caf\xE9/b.jpg', 'def', 4);");
  ASSERT_TRUE(Init());
  EXPECT_EQ(Query("SELECT path FROM FromMeShares WHERE id=9;"), "/data/Caf\xC3\xA9");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"/data/Caf\xC3\xA9\";"), "1");  // renamed with its rows
  EXPECT_EQ(Query("SELECT groupPermission FROM FromMePermissions WHERE fromMe=9;"), "Fr\xC3\xA8res");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes WHERE path='/data/Caf\xC3\xA9/b.jpg';"), "1");
}

// The album file is read line by line and order carries the meaning: a name opens an album, the
// lines after it apply to that album, and a caption belongs to the image just before it. Starting
// at version 8 leaves only the last step to run.
TEST_F(SharesUpgradeFailureTest, LegacyAlbumFilesAreImportedAtEightToNine) {
  const std::string albums = UserDir() + "/albums";
  std::filesystem::create_directories(albums);
  const std::string image = m_dir.path() + "/Beach.JPG";
  // The temporary stream closes at the end of the statement, so all 10 bytes are on disk before
  // the import reads the size.
  std::ofstream(image) << "jpeg bytes";
  std::ofstream(albums + "/holiday.xml")
      << "<IMAGE>" << image << "</IMAGE>\n"  // before any album name: ignored
      << "<ALBUM_NAME>Holiday</ALBUM_NAME>\n"
      << "<ALBUM_PERMISSIONS>Friends,NoSuchGroup</ALBUM_PERMISSIONS>\n"
      << "<ALBUM_CAPTION>Sun &amp; sea</ALBUM_CAPTION>\n"
      << "<IMAGE>" << image << "</IMAGE>\n"
      << "<CAPTION>Me &amp; you</CAPTION>\n"
      << "<IMAGE>" << image << "</IMAGE>\n"
      << "<IMAGE>" << m_dir.path() << "/missing.jpg</IMAGE>\n"
      << "<CAPTION>not stored</CAPTION>\n";
  // Only the extension differs from a usable album file, so an album named Ignored would mean that
  // the filter failed.
  std::ofstream(albums + "/notes.txt") << "<ALBUM_NAME>Ignored</ALBUM_NAME>\n";
  Seed(SharesFixture(8));
  LogCapture log;
  ASSERT_TRUE(Init());

  EXPECT_EQ(Column("SELECT name FROM FromMeAlbums;"), std::vector<std::string>{"Holiday"});
  EXPECT_EQ(Query("SELECT description FROM FromMeAlbums;"), "Sun & sea");
  // The album's FromMes id follows the shares' ids.
  EXPECT_EQ(Query("SELECT id FROM FromMes WHERE type=1;"), "6");
  EXPECT_EQ(Column("SELECT groupPermission FROM FromMePermissions WHERE fromMe=6;"),
            std::vector<std::string>{"Friends"});
  // An unknown group costs one log line and its own grant; Friends from the same list is still
  // granted.
  EXPECT_EQ(log.Count("SHARES:: Invalid parameters in EnableAccessToShare: Holiday, NoSuchGroup, 0, 1!"), 1);
  // Names are stored in lower case, and the second copy gets a "_" in front to stay distinct. The
  // missing file leaves no row, and its caption does not slip onto the image before it, whose
  // caption stays empty. Captions keep "&amp;" as written, while the album description above was
  // decoded.
  EXPECT_EQ(Rows("SELECT path, name, size, position, caption, updated FROM \"album_Holiday\" ORDER BY id;"),
            (std::vector<std::vector<std::string>>{{image, "beach.jpg", "10", "0", "Me &amp; you", "0"},
                                                   {image, "_beach.jpg", "10", "1", "", "0"}}));
}

TEST_F(SharesUpgradeFailureTest, LegacyAlbumLinesLongerThanTheBufferArriveInPieces) {
  const std::string albums = UserDir() + "/albums";
  std::filesystem::create_directories(albums);
  // The name line is cut after 519 characters: the piece has no "</", so
  // the name is empty; the rest of the line is not a tag line.
  std::ofstream(albums + "/long.xml") << "<ALBUM_NAME>" << std::string(600, 'a') << "</ALBUM_NAME>\n"
                                      << "<ALBUM_NAME>Short</ALBUM_NAME>\n";
  Seed(SharesFixture(8));
  ASSERT_TRUE(Init());
  // The empty name creates no album, and reading goes on to the next line.
  EXPECT_EQ(Column("SELECT name FROM FromMeAlbums;"), std::vector<std::string>{"Short"});
}

}  // namespace
