// The browse tables: their creation, the upgrade from every older schema
// version (each built here from what that version held), and the triggers.
#include "peers/BrowseDb.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

const std::vector<std::string> kBrowseDataColumns = {"id",    "nick",   "path",    "name", "status",
                                                     "viewed", "type",  "hash",    "dateMod", "files",
                                                     "folders", "size", "parent", "dateAdd", "subscribeLevel"};
const std::vector<std::string> kHashColumns = {"id",      "path",        "checksum", "modifiedTime",
                                               "size",    "deleted",     "dateDeleted", "updated"};

class BrowseDbFixture : public SharesAndContactsFixture {
 protected:
  BrowseDbFixture() { m_browse = Install<BrowseDb>(); }
  BrowseDb* m_browse = nullptr;
};

// The browse tables of version v with a few rows; the other families are current.
std::string BrowseFixture(int v, const std::string& extra = "") {
  std::string script =
      "CREATE TABLE UserSettings (key TEXT PRIMARY KEY ON CONFLICT REPLACE, int_value INTEGER, str_value TEXT);"
      "INSERT INTO UserSettings (key, int_value) VALUES ('settings_v', 3), ('shares_v', 9), ('contactlist_v', 8), "
      "('browse_v', " + std::to_string(v) + ");";
  const bool current = v < 0;  // an unknown version has the current layout
  script +=
      "CREATE TABLE BrowseData (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, nick TEXT, path TEXT, name TEXT, "
      "status INTEGER DEFAULT 0, viewed INTEGER DEFAULT 0, type INTEGER DEFAULT 0, hash TEXT, dateMod INTEGER DEFAULT 0, "
      "files INTEGER DEFAULT 0, folders INTEGER DEFAULT 0, size INTEGER DEFAULT 0, parent INTEGER DEFAULT 0, "
      "UNIQUE (nick, path) ON CONFLICT REPLACE);"
      "CREATE INDEX IndexBrowseDataParent ON BrowseData (parent);"
      // The one-level delete of the older releases.
      "CREATE TRIGGER TriggerBrowseDataDeleteFolder AFTER DELETE ON BrowseData WHEN OLD.type=1 BEGIN "
      "DELETE FROM BrowseData WHERE parent=OLD.id; END;"
      "INSERT INTO BrowseData (id, nick, path, name, status, type, hash, size, parent) VALUES "
      "(1, 'bob', '', 'bob', 2, 1, '', 0, 0), (2, 'bob', 'Music', 'Music', 2, 1, '', 5, 1), "
      "(3, 'bob', 'Music\\a.mp3', 'a.mp3', 1, 0, '0123456789abcdef0123456789abcdef', 5, 2);";
  if (v >= 4 || current) script += "ALTER TABLE BrowseData ADD dateAdd INTEGER DEFAULT 0;";
  if (v >= 8 || current) script += "ALTER TABLE BrowseData ADD subscribeLevel INTEGER DEFAULT 0;";
  if (v >= 0 && v <= 2) {
    script += "CREATE TABLE ToMeFileHashes (id INTEGER PRIMARY KEY, path TEXT, checksum TEXT);"
              "INSERT INTO ToMeFileHashes (path, checksum) VALUES ('/old', 'x');";
  } else {
    script +=
        "CREATE TABLE ToMeFileHashes (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, path TEXT, checksum TEXT, "
        "modifiedTime INTEGER, size INTEGER, deleted INTEGER DEFAULT 0, dateDeleted INTEGER DEFAULT 0);";
    // Before version 5 paths were in the ANSI code page: "\xe9" is an e with acute accent.
    script += std::string("INSERT INTO ToMeFileHashes (path, checksum, modifiedTime, size) VALUES ('/tome/bob/") +
              (v >= 0 && v < 5 ? "caf\xe9" : "caf\xc3\xa9") + "', 'c1', 10, 5);";
    if (v >= 6 || current) script += "ALTER TABLE ToMeFileHashes ADD updated INTEGER DEFAULT 1;";
  }
  if (v >= 7 || current) {
    script += "CREATE TABLE BrowseAlbums (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, user TEXT, name TEXT, "
              "caption TEXT, num INTEGER DEFAULT 0, th_size INTEGER DEFAULT 0, th_id TEXT, added INTEGER DEFAULT 0, "
              "updated INTEGER DEFAULT 1, UNIQUE (user, name) ON CONFLICT REPLACE);"
              "INSERT INTO BrowseAlbums (user, name, caption, num) VALUES ('bob', 'Trip', 'Sea', 3);";
  }
  return script + extra;
}

using BrowseSchemaTest = BrowseDbFixture;

TEST_F(BrowseSchemaTest, ANewFileIsCurrentAtOnce) {
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='browse_v';"), "8");
  EXPECT_EQ(log.Count("BROWSE: Incorrect Browse DB version detected"), 0);
  EXPECT_EQ(log.Count("BROWSE: Finished upgrading"), 0);
  EXPECT_EQ(ColumnNames("BrowseData"), kBrowseDataColumns);
  EXPECT_EQ(ColumnNames("ToMeFileHashes"), kHashColumns);
  EXPECT_EQ(ColumnNames("BrowseAlbums"),
            (std::vector<std::string>{"id", "user", "name", "caption", "num", "th_size", "th_id", "added", "updated"}));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='BrowseData' "
                   "AND name LIKE 'Index%' ORDER BY name;"),
            (std::vector<std::string>{"IndexBrowseDataDateAdd", "IndexBrowseDataHashSize", "IndexBrowseDataNick",
                                      "IndexBrowseDataParent", "IndexBrowseDataParentName",
                                      "IndexBrowseDataParentTypeStatus", "IndexBrowseSubscribeLevel"}));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name='BrowseData' ORDER BY name;"),
            (std::vector<std::string>{"TriggerBrowseDataDeleteFolder", "TriggerBrowseDataReplace",
                                      "TriggerBrowseDataSetSubscribe", "TriggerBrowseDataUpdateViewed"}));
}

class BrowseUpgradeTest : public BrowseDbFixture, public ::testing::WithParamInterface<int> {};

TEST_P(BrowseUpgradeTest, EveryOlderVersionEndsCurrentKeepingItsRows) {
  const int version = GetParam();
  Seed(BrowseFixture(version));
  LogCapture log;
  const bool opened = Init();
  if (!opened) for (const auto& line : log.Lines()) std::cerr << line << "\n";
  ASSERT_TRUE(opened);

  EXPECT_EQ(Query("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='browse_v';"), "8");
  EXPECT_EQ(log.Count("BROWSE: Incorrect Browse DB version detected: " + std::to_string(version)), 1);
  EXPECT_EQ(log.Count("BROWSE: Unknown Browse DB version: " + std::to_string(version)), version < 0 ? 1 : 0);
  const bool known = version >= 0;
  const auto ran = [&](int from) { return known && version <= from ? 1 : 0; };
  EXPECT_EQ(log.Count("BROWSE: Version 0,1,4->2 changes: Rebuilding BrowseData table"), known && version <= 1 ? 1 : 0);
  EXPECT_EQ(log.Count("BROWSE: Version 2->3 changes: Rebuilding ToMeFileHashes table"), ran(2));
  EXPECT_EQ(log.Count("BROWSE: Version 3->4 changes: Adding dateAdd to BrowseData"), ran(3));
  EXPECT_EQ(log.Count("BROWSE: Version 4->5 changes: Converting ToMeFileHashes to UTF8"), ran(4));
  EXPECT_EQ(log.Count("BROWSE: Version 5->6 changes: Adding updated to ToMeFileHashes"), ran(5));
  EXPECT_EQ(log.Count("BROWSE: Version 6->7 changes: Adding BrowseAlbums table and restoring albums"), ran(6));
  EXPECT_EQ(log.Count("BROWSE: Version 7->8 changes: Adding subscribeLevel column to BrowseData"), ran(7));
  EXPECT_EQ(log.Count("BROWSE: Finished upgrading to version 8"), 1);

  EXPECT_EQ(ColumnNames("BrowseData"), kBrowseDataColumns);
  EXPECT_EQ(ColumnNames("ToMeFileHashes"), kHashColumns);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='BrowseData' "
                  "AND name LIKE 'Index%';"),
            "7");

  // Only the rebuild steps lose what they rebuild.
  if (known && version <= 1) {
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData;"), "0");
  } else {
    EXPECT_EQ(Rows("SELECT id, path, status, type, parent, dateAdd, subscribeLevel FROM BrowseData ORDER BY id;"),
              (Table{{"1", "", "2", "1", "0", "0", "0"},
                    {"2", "Music", "2", "1", "1", "0", "0"},
                    {"3", "Music\\a.mp3", "1", "0", "2", "0", "0"}}));
  }
  if (known && version <= 2) {
    EXPECT_EQ(Query("SELECT COUNT(*) FROM ToMeFileHashes;"), "0");
  } else {
    EXPECT_EQ(Rows("SELECT path, checksum, size, deleted, updated FROM ToMeFileHashes;"),
              (Table{{"/tome/bob/caf\xc3\xa9", "c1", "5", "0", "1"}}));
  }
  if (!known || version >= 7) {
    EXPECT_EQ(Rows("SELECT user, name, caption, num FROM BrowseAlbums;"), (Table{{"bob", "Trip", "Sea", "3"}}));
  } else {
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseAlbums;"), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, BrowseUpgradeTest, ::testing::Values(-2, 0, 1, 2, 3, 4, 5, 6, 7));

TEST_F(BrowseSchemaTest, AFailedStepRollsEverythingBackAndKeepsTheVersion) {
  // The path conversion meets a row it may not change.
  Seed(BrowseFixture(4, "CREATE TRIGGER Refuse BEFORE UPDATE ON ToMeFileHashes BEGIN SELECT RAISE(ABORT, 'no'); END;"));
  LogCapture log;
  EXPECT_FALSE(Init());
  EXPECT_EQ(log.Count("BROWSE: Upgrade failed and was rolled back; the version stays 4"), 1);
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='browse_v';"), "4");
  EXPECT_EQ(Query("SELECT path FROM ToMeFileHashes;"), "/tome/bob/caf\xe9");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM pragma_table_info('ToMeFileHashes') WHERE name='updated';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM pragma_table_info('BrowseData') WHERE name='subscribeLevel';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData;"), "3");
}

}  // namespace
