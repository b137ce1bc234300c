// Upgrading the contact-list tables from every older schema version, built
// here from what each version held.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/UserDatabaseFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The order counts, because the vector is compared element by element with the table's columns.
// Whatever the starting version, the upgrade has to end with these 18 columns in this sequence.
const std::vector<std::string> kCurrentColumns = {
    "id",  "userid",      "nick",     "status",         "version", "data_port", "http_port", "ip", "open",
    "last_browse", "uuid", "valid_browse", "im", "last_update", "indexing", "profile_change", "image", "full_version"};

// The tables of version v. Groups and Messages carry their triggers, which
// write into Contacts.
std::string ContactsFixture(int v, bool nullableNick = false) {
  // Only contactlist_v follows the parameter; the other two version entries are the same for each
  // fixture.
  std::string script =
      "CREATE TABLE UserSettings (key TEXT PRIMARY KEY ON CONFLICT REPLACE, int_value INTEGER, str_value TEXT);"
      "INSERT INTO UserSettings (key, int_value) VALUES ('settings_v', 3), ('shares_v', 9), ('contactlist_v', " +
      std::to_string(v) + ");";
  // The early layout has no version, uuid or address columns, and it holds bob alone, without the
  // placeholder row.
  if (v >= 0 && v <= 2) {
    script += "CREATE TABLE Contacts (id INTEGER PRIMARY KEY, userid TEXT UNIQUE, nick TEXT, status INTEGER, "
              "valid_browse INTEGER, im INTEGER DEFAULT 0);"
              "INSERT INTO Contacts (userid, nick, status) VALUES ('bob', 'Bob', 1);";
  } else {
    // Fifteen columns shared by version 3 and later and by the negative versions. ON CONFLICT
    // IGNORE belongs to the UNIQUE constraints only, so a NULL in a NOT NULL column is still an
    // error and not a skipped row.
    script +=
        std::string("CREATE TABLE Contacts (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, ") +
        "userid TEXT NOT NULL UNIQUE ON CONFLICT IGNORE, nick TEXT " + (nullableNick ? "" : "NOT NULL ") +
        "UNIQUE ON CONFLICT IGNORE, status INTEGER DEFAULT 0, version TEXT DEFAULT '', data_port INTEGER DEFAULT -1, "
        "http_port INTEGER DEFAULT -1, ip TEXT DEFAULT '', open INTEGER DEFAULT -1, last_browse INTEGER DEFAULT -1, "
        "uuid TEXT DEFAULT '', valid_browse INTEGER DEFAULT -1, im INTEGER DEFAULT 0, last_update INTEGER DEFAULT -1, "
        "indexing INTEGER DEFAULT 0);"
        "INSERT INTO Contacts (userid, nick) VALUES ('', '');"
        "INSERT INTO Contacts (userid, nick, status, version, uuid, valid_browse) VALUES "
        "('bob', 'Bob', 1, '1.0', 'U-1', 5), ('carol', 'Carol', 0, '0.9', '', 7);";
    // Later versions added columns one at a time; 6 and 7 had the wrong
    // default. An unknown (negative) version has the current layout.
    const bool current = v < 0;
    // Version 3 gets none of the three extra columns, 4 gets profile_change with default -1, and 5
    // adds image to that. Versions 6 and 7 have all three with default 0, while -2 has all three
    // with default -1.
    if (v >= 4 || current) {
      script += std::string("ALTER TABLE Contacts ADD profile_change INTEGER DEFAULT ") + (v >= 6 ? "0" : "-1") + ";";
    }
    if (v >= 5 || current) script += "ALTER TABLE Contacts ADD image TEXT DEFAULT '';";
    if (v >= 6 || current) script += "ALTER TABLE Contacts ADD full_version TEXT DEFAULT '';";
    // SQLite accepts this row only because nullableNick left NOT NULL out of the nick column.
    if (nullableNick) script += "INSERT INTO Contacts (userid, nick) VALUES ('dave', NULL);";
  }
  // The group rows go in before the Groups triggers exist, so adding bob to Friends does not reset
  // his valid_browse of 5. His message has type 0, which the Messages trigger passes over, so im
  // stays 0.
  script +=
      "CREATE TABLE Groups (groupid TEXT NOT NULL, userid TEXT, deleted INTEGER DEFAULT 0, "
      "PRIMARY KEY (groupid, userid) ON CONFLICT REPLACE);"
      "INSERT INTO Groups VALUES ('Contacts', '', 0), ('Work', '', 0), ('Friends', '', 0), ('Friends', 'bob', 0);"
      "CREATE TRIGGER TriggerGroupsInsert AFTER INSERT ON Groups WHEN NEW.userid!='' BEGIN "
      "UPDATE Contacts SET valid_browse=-1 WHERE userid=NEW.userid; END;"
      "CREATE TRIGGER TriggerGroupsDeleteDeleted AFTER DELETE ON Groups WHEN OLD.userid!='' BEGIN "
      "UPDATE Contacts SET valid_browse=-1 WHERE userid=OLD.userid; END;"
      "CREATE TABLE Messages (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, userid TEXT NOT NULL ON CONFLICT IGNORE, "
      "type INTEGER NOT NULL ON CONFLICT IGNORE, date INTEGER NOT NULL ON CONFLICT IGNORE, message TEXT);"
      "CREATE TRIGGER TriggerMessagesInsertNew AFTER INSERT ON Messages WHEN NEW.type=1 BEGIN "
      "UPDATE Contacts SET im=im+1 WHERE userid=NEW.userid; END;"
      "INSERT INTO Messages (userid, type, date, message) VALUES ('bob', 0, 100, 'hi');";
  return script;
}

// Has no SetUp of its own that opens the database: each test must call Seed first and Init after
// it, so that Init meets the old tables.
class ContactsUpgradeTest : public SharesAndContactsFixture, public ::testing::WithParamInterface<int> {};

// Follows one starting version through Init, then checks the log, the layout, the rows and the
// triggers in turn. In the search for leftovers the underscore is escaped, because LIKE would
// otherwise take it as any single character and match Contacts itself.
TEST_P(ContactsUpgradeTest, EveryOlderVersionEndsAtEightWithWorkingTriggers) {
  const int version = GetParam();
  Seed(ContactsFixture(version));
  // Must exist before Init, since the upgrade messages counted below are logged during that call.
  LogCapture log;
  const bool opened = Init();
  if (!opened) for (const auto& line : log.Lines()) std::cerr << line << "\n";
  ASSERT_TRUE(opened);

  EXPECT_EQ(Query("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='contactlist_v';"), "8");
  EXPECT_EQ(log.Count("CONTACT_LIST: Incorrect Contact List DB version detected: " + std::to_string(version)), 1);
  EXPECT_EQ(log.Count("CONTACT_LIST: Unknown Contact List DB version: " + std::to_string(version)),
            version < 0 ? 1 : 0);
  EXPECT_EQ(log.Count("CONTACT_LIST: Rebuilding Contacts table"), version >= 0 && version <= 2 ? 1 : 0);
  // Also expected for 0 to 2, so a rebuilt table still goes through the last step. A negative
  // version skips it.
  EXPECT_EQ(log.Count("CONTACT_LIST: Version 7->8 changes: Fixing profile_change default value"), version >= 0 ? 1 : 0);
  EXPECT_EQ(log.Count("CONTACT_LIST: Finished upgrading to version 8"), 1);
  EXPECT_EQ(ColumnNames("Contacts"), kCurrentColumns);
  // SQLite cannot change a column's default in place, which is why versions 6 and 7 need the table
  // copied into a new one.
  EXPECT_EQ(Query("SELECT dflt_value FROM pragma_table_info('Contacts') WHERE name='profile_change';"), "-1");
  // Nothing is left of, or points at, the copy made during the rebuild.
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE sql LIKE '%\\_Contacts%' ESCAPE '\\';"),
            std::vector<std::string>{});

  // The values 5 and 7 in valid_browse show that the copy did not trip the triggers that reset it
  // to -1.
  if (version >= 3 || version < 0) {
    // Every contact survives with its values; the placeholder row is there once.
    EXPECT_EQ(Rows("SELECT userid, nick, status, version, uuid, valid_browse FROM Contacts ORDER BY id;"),
              (std::vector<std::vector<std::string>>{{"", "", "0", "", "", "-1"},
                                                     {"bob", "Bob", "1", "1.0", "U-1", "5"},
                                                     {"carol", "Carol", "0", "0.9", "", "7"}}));
  } else {
    // Versions 0-2 had another layout: the contacts are lost.
    EXPECT_EQ(Column("SELECT userid FROM Contacts;"), std::vector<std::string>{""});
  }
  // The triggers of Groups and Messages still reach Contacts.
  ContactInfo erin;
  erin.userid = "erin";
  erin.nick = "Erin";
  m_contacts->UpdateContact(erin);
  // Set to 9 first, so that the -1 read after the insert can only come from the Groups trigger.
  ASSERT_EQ(Exec("UPDATE Contacts SET valid_browse=9 WHERE userid='erin';"), 0);
  ASSERT_EQ(Exec("INSERT INTO Groups (groupid, userid) VALUES ('Work', 'erin');"), 0);
  EXPECT_EQ(Query("SELECT valid_browse FROM Contacts WHERE userid='erin';"), "-1");
  // Type 1 is what the Messages trigger counts, so im goes from 0 to 1. The total of 2 below is
  // this message and the one from the fixture, which outlives each upgrade.
  m_contacts->AddMessage("erin", 1, "hello", 200);
  EXPECT_EQ(Query("SELECT im FROM Contacts WHERE userid='erin';"), "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Messages;"), "2");
}

// One unknown version, two with the early layout, and each version from 3 to 7.
INSTANTIATE_TEST_SUITE_P(Versions, ContactsUpgradeTest, ::testing::Values(-2, 0, 2, 3, 4, 5, 6, 7));

using ContactsUpgradeFailureTest = SharesAndContactsFixture;

// Init has to report the failure and leave the file as it was: version 6, the old default of 0 for
// profile_change, and dave with his NULL nick still in the table.
TEST_F(ContactsUpgradeFailureTest, AFailedRebuildKeepsEveryContactAndTheOldVersion) {
  // A row that the current table cannot take (a NULL nick) makes the copy fail.
  Seed(ContactsFixture(6, true));
  LogCapture log;
  EXPECT_FALSE(Init());
  EXPECT_EQ(log.Count("CONTACT_LIST: Upgrade failed and was rolled back; the version stays 6"), 1);
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='contactlist_v';"), "6");
  EXPECT_EQ(Column("SELECT userid FROM Contacts ORDER BY id;"), (std::vector<std::string>{"", "bob", "carol", "dave"}));
  EXPECT_EQ(Query("SELECT dflt_value FROM pragma_table_info('Contacts') WHERE name='profile_change';"), "0");
  EXPECT_EQ(Query("PRAGMA integrity_check;"), "ok");
}

}  // namespace
