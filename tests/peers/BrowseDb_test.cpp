// The browse tables: their creation, the upgrade from every older schema
// version (each built here from what that version held), and the triggers.
#include "peers/BrowseDb.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

// Column order matters because vectors are compared element by element. dateAdd and subscribeLevel
// stand last since ALTER TABLE ADD puts a new column at the end, so a table created fresh has to
// declare them there too if it is to match an upgraded one.
const std::vector<std::string> kBrowseDataColumns = {"id",    "nick",   "path",    "name", "status",
                                                     "viewed", "type",  "hash",    "dateMod", "files",
                                                     "folders", "size", "parent", "dateAdd", "subscribeLevel"};
// updated stands last for the same reason: a version 5 table gains it through ALTER TABLE, behind
// dateDeleted.
const std::vector<std::string> kHashColumns = {"id",      "path",        "checksum", "modifiedTime",
                                               "size",    "deleted",     "dateDeleted", "updated"};

// Installs the browse family in the constructor but leaves Init() to the tests, so that a test can
// first Seed() a database of an older version and then watch what opening it does.
class BrowseDbFixture : public SharesAndContactsFixture {
 protected:
  BrowseDbFixture() { m_browse = Install<BrowseDb>(); }
  BrowseDb* m_browse = nullptr;
};

// The browse tables of version v with a few rows; the other families are current.
std::string BrowseFixture(int v, const std::string& extra = "") {
  // Only browse_v varies here. The versions of settings, shares and contact list are fixed, so
  // what an upgrade test sees comes from the browse tables. The order of the script counts:
  // tables, then their rows, then the columns later versions added.
  std::string script =
      "CREATE TABLE UserSettings (key TEXT PRIMARY KEY ON CONFLICT REPLACE, int_value INTEGER, str_value TEXT);"
      "INSERT INTO UserSettings (key, int_value) VALUES ('settings_v', 3), ('shares_v', 9), ('contactlist_v', 8), "
      "('browse_v', " + std::to_string(v) + ");";
  const bool current = v < 0;  // an unknown version has the current layout
  script +=
      "CREATE TABLE BrowseData (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, nick TEXT, path TEXT, name TEXT, "
      "status INTEGER DEFAULT 0, viewed INTEGER DEFAULT 0, type INTEGER DEFAULT 0, hash TEXT, "
      "dateMod INTEGER DEFAULT 0, "
      "files INTEGER DEFAULT 0, folders INTEGER DEFAULT 0, size INTEGER DEFAULT 0, parent INTEGER DEFAULT 0, "
      "UNIQUE (nick, path) ON CONFLICT REPLACE);"
      "CREATE INDEX IndexBrowseDataParent ON BrowseData (parent);"
      // The one-level delete of the older releases.
      "CREATE TRIGGER TriggerBrowseDataDeleteFolder AFTER DELETE ON BrowseData WHEN OLD.type=1 BEGIN "
      "DELETE FROM BrowseData WHERE parent=OLD.id; END;"
      "INSERT INTO BrowseData (id, nick, path, name, status, type, hash, size, parent) VALUES "
      "(1, 'bob', '', 'bob', 2, 1, '', 0, 0), (2, 'bob', 'Music', 'Music', 2, 1, '', 5, 1), "
      "(3, 'bob', 'Music\\a.mp3', 'a.mp3', 1, 0, '0123456789abcdef0123456789abcdef', 5, 2);";
  // Columns are added in the order the versions introduced them. Rows already inserted take the
  // default 0, which is the value the upgrade test expects whether the fixture or the upgrade step
  // added the column.
  if (v >= 4 || current) script += "ALTER TABLE BrowseData ADD dateAdd INTEGER DEFAULT 0;";
  if (v >= 8 || current) script += "ALTER TABLE BrowseData ADD subscribeLevel INTEGER DEFAULT 0;";
  // Up to version 2 the hash table had three columns. Its '/old' row is there to disappear: the
  // step from 2 to 3 rebuilds the table, and the upgrade test expects no rows afterwards.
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
    // The row above was inserted without this column and so reads 1, the default. Versions 3 to 5
    // leave the column out, and the step from 5 to 6 has to arrive at the same value.
    if (v >= 6 || current) script += "ALTER TABLE ToMeFileHashes ADD updated INTEGER DEFAULT 1;";
  }
  // From version 7 on the file holds an album row that must survive. Below that the table does not
  // exist, and the upgrade has to create it.
  if (v >= 7 || current) {
    script += "CREATE TABLE BrowseAlbums (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, user TEXT, name TEXT, "
              "caption TEXT, num INTEGER DEFAULT 0, th_size INTEGER DEFAULT 0, th_id TEXT, added INTEGER DEFAULT 0, "
              "updated INTEGER DEFAULT 1, UNIQUE (user, name) ON CONFLICT REPLACE);"
              "INSERT INTO BrowseAlbums (user, name, caption, num) VALUES ('bob', 'Trip', 'Sea', 3);";
  }
  // The extra SQL runs last, when the tables and rows exist. A caller can therefore put a trigger
  // on a table or swap the rows for its own.
  return script + extra;
}

using BrowseSchemaTest = BrowseDbFixture;

// Without a Seed() the database starts empty, so Init() creates the tables directly in the layout
// of version 8. Neither the version warning nor the end of an upgrade may be logged, which shows
// that creation does not run through the upgrade steps.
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
  // The name filter leaves out the index SQLite makes by itself for UNIQUE (nick, path), whose
  // name begins with sqlite_autoindex. Sorting by name makes the result independent of the order
  // of creation.
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='BrowseData' "
                   "AND name LIKE 'Index%' ORDER BY name;"),
            (std::vector<std::string>{"IndexBrowseDataDateAdd", "IndexBrowseDataHashSize", "IndexBrowseDataNick",
                                      "IndexBrowseDataParent", "IndexBrowseDataParentName",
                                      "IndexBrowseDataParentTypeStatus", "IndexBrowseSubscribeLevel"}));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name='BrowseData' ORDER BY name;"),
            (std::vector<std::string>{"TriggerBrowseDataDeleteFolder", "TriggerBrowseDataReplace",
                                      "TriggerBrowseDataSetSubscribe", "TriggerBrowseDataUpdateViewed"}));
}

// The parameter is the browse_v value written into the seeded file. A negative one stands for a
// version the code does not know, with tables already in the current layout.
class BrowseUpgradeTest : public BrowseDbFixture, public ::testing::WithParamInterface<int> {};

// Seeds a file of the given version, opens it once and checks three things: which steps logged
// themselves, that the layout ends equal to a fresh one, and which rows came through. An unknown
// version runs none of the steps but is still stamped 8.
TEST_P(BrowseUpgradeTest, EveryOlderVersionEndsCurrentKeepingItsRows) {
  const int version = GetParam();
  Seed(BrowseFixture(version));
  LogCapture log;
  const bool opened = Init();
  // The captured log goes to stderr before the assertion ends the test, as it is what tells which
  // step refused.
  if (!opened) for (const auto& line : log.Lines()) std::cerr << line << "\n";
  ASSERT_TRUE(opened);

  EXPECT_EQ(Query("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='browse_v';"), "8");
  EXPECT_EQ(log.Count("BROWSE: Incorrect Browse DB version detected: " + std::to_string(version)), 1);
  EXPECT_EQ(log.Count("BROWSE: Unknown Browse DB version: " + std::to_string(version)), version < 0 ? 1 : 0);
  const bool known = version >= 0;
  // How often the step that starts at version from should log: once for a file at that version or
  // below it, otherwise not at all. A file at version 3 gives ran(2) = 0 and ran(3) to ran(7) = 1.
  // For -2, known is false and the result is 0 throughout, although -2 is smaller than any from.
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
    // Versions 0 and 1 pass through the rebuild of BrowseData, which starts the table afresh, so
    // the three seeded rows are gone.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData;"), "0");
  } else {
    // Ids must stay the same as well as the rows, because parent refers to them: the file keeps
    // parent 2 and Music keeps parent 1.
    EXPECT_EQ(Rows("SELECT id, path, status, type, parent, dateAdd, subscribeLevel FROM BrowseData ORDER BY id;"),
              (Table{{"1", "", "2", "1", "0", "0", "0"},
                    {"2", "Music", "2", "1", "1", "0", "0"},
                    {"3", "Music\\a.mp3", "1", "0", "2", "0", "0"}}));
  }
  if (known && version <= 2) {
    EXPECT_EQ(Query("SELECT COUNT(*) FROM ToMeFileHashes;"), "0");
  } else {
    // Versions 3 and 4 were seeded with the single byte e9 and later ones with c3 a9. One expected
    // value for both proves that the old path is converted and that a path already in UTF-8 is not
    // converted a second time.
    EXPECT_EQ(Rows("SELECT path, checksum, size, deleted, updated FROM ToMeFileHashes;"),
              (Table{{"/tome/bob/caf\xc3\xa9", "c1", "5", "0", "1"}}));
  }
  if (!known || version >= 7) {
    EXPECT_EQ(Rows("SELECT user, name, caption, num FROM BrowseAlbums;"), (Table{{"bob", "Trip", "Sea", "3"}}));
  } else {
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseAlbums;"), "0");
  }
}

// Version 8 is absent because a current file logs no upgrade, which this test demands.
// BrowseTriggerUpgradeTest opens such a file instead.
INSTANTIATE_TEST_SUITE_P(Versions, BrowseUpgradeTest, ::testing::Values(-2, 0, 1, 2, 3, 4, 5, 6, 7));

// Version 4 begins with the path conversion, whose UPDATE the extra trigger aborts. Init() must
// then fail, the path must keep its e9 byte, and the columns of versions 6 and 8 must be absent.
// Were the version raised regardless, the next start would take the old layout for a current one.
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

// --- The status model and the operations that change statuses ---

namespace {

// Checks the order in which the facts about a file decide its status. For a listed file a local
// copy comes first, then a copy elsewhere, and viewed counts when there is neither. So listed,
// kAbsent, elsewhere and viewed gives kStatusAvailable, not kStatusViewed.
TEST(BrowseStatusModel, EachSituationHasOneStatus) {
  using L = BrowseDb::LocalCopy;
  // The first four fields are passed to StatusOf in this order. A status of -1 means there is no
  // status to give: the file is neither listed nor present locally, whatever elsewhere and viewed
  // say.
  struct Case {
    bool listed;
    L local;
    bool elsewhere;
    bool viewed;
    int status;
  };
  const Case cases[] = {
      {true, L::kAbsent, false, false, BrowseDb::kStatusNew},
      {true, L::kAbsent, false, true, BrowseDb::kStatusViewed},
      {true, L::kAbsent, true, false, BrowseDb::kStatusAvailable},
      {true, L::kAbsent, true, true, BrowseDb::kStatusAvailable},
      {true, L::kSame, false, false, BrowseDb::kStatusDownloaded},
      {true, L::kSame, true, true, BrowseDb::kStatusDownloaded},
      {true, L::kOlder, false, false, BrowseDb::kStatusOutdated},
      {true, L::kOlder, true, true, BrowseDb::kStatusOutdated},
      {false, L::kSame, false, false, BrowseDb::kStatusLocalOnly},
      {false, L::kOlder, false, true, BrowseDb::kStatusLocalOnly},
      {false, L::kAbsent, true, true, -1},
      {false, L::kAbsent, false, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrowseDb::StatusOf({c.listed, c.local, c.elsewhere, c.viewed}), c.status)
        << "listed " << c.listed << " local " << static_cast<int>(c.local) << " elsewhere " << c.elsewhere
        << " viewed " << c.viewed;
  }
}

// Two friends' trees; bob has folders whose names share a prefix, with
// "_" (a LIKE wildcard) in one of them.
constexpr const char* kTrees =
    "INSERT INTO BrowseData (id, nick, path, name, status, viewed, type, hash, size, parent) VALUES "
    "(1, 'bob', '', 'bob', 63, 0, 1, '', 0, 0),"
    "(2, 'bob', 'Music', 'Music', 36, 0, 1, '', 0, 1),"
    "(3, 'bob', 'Music\\Rock', 'Rock', 33, 0, 1, '', 0, 2),"
    "(4, 'bob', 'Music\\Rock\\Old', 'Old', 32, 0, 1, '', 0, 3),"
    "(5, 'bob', 'Music\\Rock\\Old\\a.mp3', 'a.mp3', 0, 0, 0, 'h1', 1, 4),"
    "(6, 'bob', 'Music\\b.mp3', 'b.mp3', 4, 0, 0, 'h2', 2, 2),"
    "(7, 'bob', 'Music2', 'Music2', 32, 0, 1, '', 0, 1),"
    "(8, 'bob', 'Music2\\c.mp3', 'c.mp3', 0, 0, 0, 'h3', 3, 7),"
    "(9, 'bob', 'Mus_c', 'Mus_c', 32, 0, 1, '', 0, 1),"
    "(10, 'bob', 'Mus_c\\d.mp3', 'd.mp3', 1, 1, 0, 'h4', 4, 9),"
    "(11, 'bob', 'Music\\Rock\\e.mp3', 'e.mp3', 2, 0, 0, 'h5', 5, 3),"
    "(12, 'bob', 'Music\\f.mp3', 'f.mp3', 3, 1, 0, 'h6', 6, 2),"
    "(13, 'bob', 'Music\\g.mp3', 'g.mp3', 5, 0, 0, 'h7', 7, 2),"
    "(14, 'bob', 'Music\\h.mp3', 'h.mp3', 7, 0, 0, 'h8', 8, 2),"
    "(15, 'carol', '', 'carol', 1, 0, 1, '', 0, 0),"
    "(16, 'carol', 'Music', 'Music', 1, 0, 1, '', 0, 15),"
    "(17, 'carol', 'Music\\x.mp3', 'x.mp3', 0, 0, 0, 'h9', 9, 16),"
    "(18, 'bob', 'Musac', 'Musac', 32, 0, 1, '', 0, 1),"
    "(19, 'bob', 'Musac\\i.mp3', 'i.mp3', 0, 0, 0, 'h10', 10, 18);";

// Opens a fresh database and loads kTrees before each test. The rows have fixed ids up to 19, so
// tests can address them by id and recognise rows added later by an id above 19.
class BrowseStatusTest : public BrowseDbFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Init());
    ASSERT_EQ(Exec(kTrees), 0);
  }
  // nick:path -> status of every row.
  std::map<std::string, std::string> Statuses() {
    std::map<std::string, std::string> statuses;
    // The friend's name is part of the key because bob and carol both have a Music folder. A root
    // has an empty path, so bob's is found under "bob:".
    for (const auto& row : Rows("SELECT nick || ':' || path, status FROM BrowseData;")) statuses[row[0]] = row[1];
    return statuses;
  }
  // Fills in just the friend, the path and the type. The reset operations therefore have to find
  // their rows from these three, without an id or a stored status.
  static BrowseEntry Entry(const std::string& nick, const std::string& path, int type) {
    BrowseEntry entry;
    entry.nick = nick;
    entry.path = path;
    entry.type = type;
    return entry;
  }
  // Rows whose parent row is gone.
  std::vector<std::string> Orphans() {
    // Roots carry parent 0, which is no row's id, so they are excluded from the search.
    return Column("SELECT path FROM BrowseData WHERE parent!=0 AND parent NOT IN (SELECT id FROM BrowseData);");
  }
};

// Each case lists just the rows that should differ, and the comparison covers both friends' trees,
// so a row touched outside the scope fails the case. Musac is in the tree because Mus_c used as a
// LIKE pattern would match it, and Music2 because it begins with Music.
TEST_F(BrowseStatusTest, BulkOperationsChangeExactlyTheirScope) {
  const std::string gone = "gone";
  struct Case {
    const char* name;
    std::function<BrowseDb::Statements(BrowseDb&)> build;
    std::map<std::string, std::string> changes;  // nick:path -> status or gone
  };
  const BrowseEntry music = Entry("bob", "Music", BrowseEntry::kFolder);
  // Reset to local only turns 4 into 5 and 2 into 7, while files with 0, 1 or 3 become 6, or are
  // deleted when the flag is true. 5 and 7 stay, and folder rows are not touched. Reset to remote
  // only turns 4, 2 and 7 into 0, 3 into 1 for the viewed f.mp3, and 5 into 6; here folder rows
  // change too, such as Old from 32 to 0.
  const Case cases[] = {
      {"local only, Music, kept as missing",
       [&](BrowseDb& b) { return b.ResetToLocalOnly(music, false); },
       {{"bob:Music\\Rock\\Old\\a.mp3", "6"}, {"bob:Music\\b.mp3", "5"}, {"bob:Music\\Rock\\e.mp3", "7"},
        {"bob:Music\\f.mp3", "6"}}},
      {"local only, Music, remote deleted",
       [&](BrowseDb& b) { return b.ResetToLocalOnly(music, true); },
       {{"bob:Music\\Rock\\Old\\a.mp3", gone}, {"bob:Music\\b.mp3", "5"}, {"bob:Music\\Rock\\e.mp3", "7"},
        {"bob:Music\\f.mp3", gone}}},
      {"local only, the whole tree",
       [&](BrowseDb& b) { return b.ResetToLocalOnly(Entry("bob", "", BrowseEntry::kFolder), false); },
       {{"bob:Music\\Rock\\Old\\a.mp3", "6"}, {"bob:Music\\b.mp3", "5"}, {"bob:Music\\Rock\\e.mp3", "7"},
        {"bob:Music\\f.mp3", "6"}, {"bob:Music2\\c.mp3", "6"}, {"bob:Mus_c\\d.mp3", "6"}, {"bob:Musac\\i.mp3", "6"}}},
      {"local only, Mus_c",
       [&](BrowseDb& b) { return b.ResetToLocalOnly(Entry("bob", "Mus_c", BrowseEntry::kFolder), false); },
       {{"bob:Mus_c\\d.mp3", "6"}}},
      {"local only, a downloaded file",
       [&](BrowseDb& b) { return b.ResetToLocalOnly(Entry("bob", "Music\\b.mp3", BrowseEntry::kFile), true); },
       {{"bob:Music\\b.mp3", "5"}}},
      {"local only, a file seen elsewhere",
       [&](BrowseDb& b) { return b.ResetToLocalOnly(Entry("bob", "Music\\f.mp3", BrowseEntry::kFile), true); },
       {{"bob:Music\\f.mp3", gone}}},
      {"local only, a file without a path",
       [&](BrowseDb& b) { return b.ResetToLocalOnly(Entry("bob", "", BrowseEntry::kFile), true); },
       {}},
      {"remote only, Music",
       [&](BrowseDb& b) { return b.ResetToRemoteOnly(music); },
       {{"bob:Music", "2"}, {"bob:Music\\Rock\\Old", "0"}, {"bob:Music\\b.mp3", "0"}, {"bob:Music\\Rock\\e.mp3", "0"},
        {"bob:Music\\f.mp3", "1"}, {"bob:Music\\g.mp3", "6"}, {"bob:Music\\h.mp3", "0"}}},
      {"remote only, a local file",
       [&](BrowseDb& b) { return b.ResetToRemoteOnly(Entry("bob", "Music\\g.mp3", BrowseEntry::kFile)); },
       {{"bob:Music\\g.mp3", "6"}}},
  };
  const std::map<std::string, std::string> before = Statuses();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same tree, since the one before has changed it. Emptying the
    // table first frees the fixed ids, so the same script can be loaded again.
    ASSERT_EQ(Exec("DELETE FROM BrowseData;"), 0);
    ASSERT_EQ(Exec(kTrees), 0);
    ASSERT_TRUE(m_browse->RunStatements(c.build(*m_browse)));
    // Starts from the untouched statuses and applies the listed changes. A row marked gone is
    // erased, so the test also fails if that row is still there with some other status.
    std::map<std::string, std::string> expected = before;
    for (const auto& [key, status] : c.changes) {
      if (status == gone) {
        expected.erase(key);
      } else {
        expected[key] = status;
      }
    }
    EXPECT_EQ(Statuses(), expected);
  }
}

// A downloaded file's status reaches the masks of the folders above it, so
// that a page showing downloaded files alone still shows its folders.
TEST_F(BrowseStatusTest, AFileStatusSetReachesTheFoldersAbove) {
  // Status n appears in a folder's mask as the bit 1 << n. Musac holds this one file, so its mask
  // goes from 32 to 1 << 4 = 16: the old bit has to go, not merely the new one be added.
  ASSERT_TRUE(m_browse->SetFileStatus("bob", "Musac\\i.mp3", BrowseDb::kStatusDownloaded));
  const auto statuses = Statuses();
  EXPECT_EQ(statuses.at("bob:Musac\\i.mp3"), "4");
  EXPECT_EQ(statuses.at("bob:Musac"), "16");
  // Only the bit for status 4 is tested, as the root's mask also collects the bits of its other
  // folders.
  EXPECT_NE(std::stoi(statuses.at("bob:")) & 16, 0) << statuses.at("bob:");
  EXPECT_EQ(statuses.at("carol:Music"), "1") << "another friend's tree";
  EXPECT_EQ(statuses.at("bob:Music2"), "32") << "a folder beside it";

  // The path names no row. The call still reports success, so a true result does not mean that a
  // file was found.
  ASSERT_TRUE(m_browse->SetFileStatus("bob", "Musac\\gone.mp3", BrowseDb::kStatusDownloaded));
  EXPECT_EQ(Statuses(), statuses) << "a file not listed changes nothing";
}

TEST_F(BrowseStatusTest, SetFileStatusAndTheTriggersOfViewedAndSubscribe) {
  ASSERT_TRUE(m_browse->SetFileStatus("bob", "Music\\b.mp3", BrowseDb::kStatusDownloaded));
  // Returns true like a path that is not listed, and Music must not receive 4 as its status: a
  // folder's status is a mask, in which 4 would stand for files of status 2.
  ASSERT_TRUE(m_browse->SetFileStatus("bob", "Music", BrowseDb::kStatusDownloaded));  // a folder: untouched
  ASSERT_EQ(Exec("UPDATE BrowseData SET viewed=1 WHERE id IN (5, 12);"), 0);
  const auto statuses = Statuses();
  EXPECT_EQ(statuses.at("bob:Music\\b.mp3"), "4");
  // The sum is 1 << 4 for b.mp3, 1 << 3 for f.mp3, 1 << 5 for g.mp3 and Rock's stored mask 33: 16
  // | 8 | 32 | 33 = 57. h.mp3 with status 7 adds no bit. Rock's mask is taken as stored and not
  // recounted, because the walk goes from the file's folder upwards.
  EXPECT_EQ(statuses.at("bob:Music"), "57") << "recounted from its rows: 4, 3, 5 and its folder's 0 and 5";
  EXPECT_EQ(statuses.at("bob:Music\\Rock\\Old\\a.mp3"), "1");  // new and now seen
  EXPECT_EQ(statuses.at("bob:Music\\f.mp3"), "3");             // seen, still available locally

  // The trigger passes the level of the parent to a new folder but not to a new file, so both
  // kinds are inserted below the same folder.
  ASSERT_EQ(Exec("UPDATE BrowseData SET subscribeLevel=1 WHERE id=2;"), 0);
  ASSERT_EQ(Exec("INSERT INTO BrowseData (nick, path, name, type, parent) VALUES "
                 "('bob', 'Music\\New', 'New', 1, 2), ('bob', 'Music\\n.mp3', 'n.mp3', 0, 2);"),
            0);
  EXPECT_EQ(Rows("SELECT path, subscribeLevel FROM BrowseData WHERE id > 19 ORDER BY id;"),
            (Table{{"Music\\New", "1"}, {"Music\\n.mp3", "0"}}));
}

// Music has rows three levels down (Rock, Old, a.mp3), deeper than a delete of direct children
// would reach. Nine of bob's sixteen rows go. The seven left include the neighbours whose names a
// prefix or LIKE match would have caught.
TEST_F(BrowseStatusTest, DeletingAFolderTakesItsWholeSubtreeAndNothingBeside) {
  ASSERT_TRUE(m_browse->DeleteEntry("bob", "Music"));
  EXPECT_EQ(
      Column("SELECT path FROM BrowseData WHERE nick='bob' ORDER BY id;"),
      (std::vector<std::string>{"", "Music2", "Music2\\c.mp3", "Mus_c", "Mus_c\\d.mp3", "Musac", "Musac\\i.mp3"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='carol';"), "3");
  EXPECT_EQ(Orphans(), std::vector<std::string>{});

  // A friend's root takes the friend's whole tree.
  ASSERT_TRUE(m_browse->DeleteEntry("bob", ""));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='bob';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='carol';"), "3");
}

TEST_F(BrowseStatusTest, AReplacedFolderRowLeavesNoOrphans) {
  // The (nick, path) constraint replaces the row: a new id for the folder.
  ASSERT_EQ(Exec("INSERT INTO BrowseData (nick, path, name, type, parent) VALUES ('bob', 'Music', 'Music', 1, 1);"), 0);
  // Music's row had id 2 and its replacement has another, so anything still pointing at 2 would be
  // an orphan.
  EXPECT_EQ(Orphans(), std::vector<std::string>{});
  // The count is 1 for the new folder row itself: its former contents leave with the old row
  // instead of moving to the new id. The backslash is an ordinary character to LIKE here, as there
  // is no ESCAPE clause.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='bob' AND (path='Music' OR path LIKE 'Music\\%');"),
            "1");
  // Music, Music2 and its file, Mus_c and its file, Musac and its file make seven, so replacing
  // Music left its neighbours alone.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='bob' AND path LIKE 'Mus%';"), "7");
  // A file row replaced by a folder row of the same path, and back.
  ASSERT_EQ(Exec("INSERT INTO BrowseData (nick, path, name, type, parent) VALUES "
                 "('bob', 'Music2\\c.mp3', 'c.mp3', 1, 7), ('bob', 'Music2\\c.mp3\\in', 'in', 0, 0);"),
            0);
  // The folder's id is not known until it has been inserted, so the child is first stored with
  // parent 0 and linked here. Without the link the next replacement would have no child to take
  // along.
  ASSERT_EQ(Exec("UPDATE BrowseData SET parent=(SELECT id FROM BrowseData WHERE path='Music2\\c.mp3') "
                 "WHERE path='Music2\\c.mp3\\in';"),
            0);
  ASSERT_EQ(
      Exec("INSERT INTO BrowseData (nick, path, name, type, parent) VALUES ('bob', 'Music2\\c.mp3', 'c.mp3', 0, 7);"),
      0);
  EXPECT_EQ(Orphans(), std::vector<std::string>{});
}

using BrowseTriggerUpgradeTest = BrowseDbFixture;

TEST_F(BrowseTriggerUpgradeTest, AFileWithTheOneLevelDeleteGetsTheWholeSubtreeOne) {
  // The fixture's own three rows are deleted first because kTrees uses the ids 1 to 3 again. The
  // file claims version 8 yet carries the one-level trigger, so no upgrade step runs and Init()
  // has to replace the trigger by itself.
  Seed(BrowseFixture(8, std::string("DELETE FROM BrowseData;") + kTrees));
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(log.Count("BROWSE: Incorrect Browse DB version detected"), 0);
  ASSERT_TRUE(m_browse->DeleteEntry("bob", "Music"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='bob' AND path LIKE 'Music\\%';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='bob';"), "7");
}

TEST_F(BrowseStatusTest, LookUpsReadWholeRows) {
  BrowseEntry entry;
  ASSERT_TRUE(m_browse->FindEntry("bob", "Music\\f.mp3", entry));
  EXPECT_EQ(entry.id, 12);
  EXPECT_EQ(entry.nick, "bob");
  EXPECT_EQ(entry.name, "f.mp3");
  EXPECT_EQ(entry.status, 3);
  EXPECT_EQ(entry.viewed, 1);
  EXPECT_EQ(entry.hash, "h6");
  EXPECT_EQ(entry.size, 6);
  EXPECT_EQ(entry.parent, 2);
  // An empty friend name matches nothing, even though a Music folder exists, and the path
  // comparison below is case-sensitive.
  EXPECT_FALSE(m_browse->FindEntry("", "Music", entry));
  EXPECT_FALSE(m_browse->FindEntry("bob", "music", entry));

  std::map<std::string, BrowseEntry> children;
  // Reads direct children only: Old and e.mp3 belong to Rock and are missing from the result. The
  // map sorts names by byte value, which puts "Rock" before the lower-case file names.
  ASSERT_TRUE(m_browse->GetChildEntries(children, 2));
  std::vector<std::string> names;
  for (const auto& [name, child] : children) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Rock", "b.mp3", "f.mp3", "g.mp3", "h.mp3"}));

  ASSERT_EQ(Exec("UPDATE BrowseData SET dateAdd=100 WHERE id IN (7, 8, 12); UPDATE BrowseData SET dateAdd=150 "
                 "WHERE id=13;"),
            0);
  std::vector<BrowseEntry> added;
  // The rows not updated above keep dateAdd 0 and fall outside 50 to 200. Music2 with 100 comes
  // ahead of g.mp3 with 150, so folders precede files whatever their date, and the files follow
  // with the newest first.
  ASSERT_TRUE(m_browse->GetNewEntriesOfUser(50, 200, "bob", 10, added));
  std::vector<std::string> paths;
  for (const BrowseEntry& e : added) paths.push_back(e.path);
  // The file of a folder added in the same span is shown through the folder.
  EXPECT_EQ(paths, (std::vector<std::string>{"Music2", "Music\\g.mp3", "Music\\f.mp3"}));
}

}  // namespace
