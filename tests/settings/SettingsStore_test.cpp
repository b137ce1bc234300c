/*
 * Exercises the key and value settings kept in the UserSettings table of a user's SQLite database.
 * Opening the database through Init creates the table, upgrades older versions, imports a version
 * 1 settings.dat and stores the defaults. Tests therefore prepare old rows or files before calling
 * Init, then read back through the store. Query looks at the database from a separate connection
 * and so shows only committed data. The later tests cover values cached in memory, folders,
 * batches and transactions, including an upgrade that fails half-way.
 */
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <thread>

#include "storage/ScopedTransaction.h"
#include "tests/support/FileFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

// Runs SQL on a database file outside the Database, as another program would.
void RunSql(const std::string& path, const std::string& sql) {
  // sqlite3_open can hand out a connection even when it fails.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // The message is allocated by SQLite and has to be released with sqlite3_free, which accepts
  // null when there was no error.
  sqlite3_free(error);
  sqlite3_close(db);
}

// Creates the user's folder up front, because tests place a database or a settings.dat in it
// before the store is opened.
class SettingsStoreTest : public UserDatabaseFixture {
 protected:
  SettingsStoreTest() { std::filesystem::create_directories(UserDir()); }

  std::string DbFile() const { return DbPath(); }
  // A user database of an earlier run, with these rows already in it.
  void Prepare(const std::string& rows) { RunSql(DbFile(), std::string(SettingsStore::kCreateTable) + rows); }
  SettingsStore& Store() { return *m_store; }
  // The download folder as an earlier release stored it, bytes as they are.
  void StoreToMe(const std::string& folder) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(DbFile().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    // The folder is bound as a parameter, so a byte such as E9, which is not valid UTF-8, reaches
    // the table unchanged. The table must already exist, so Prepare has to run first.
    ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO UserSettings (key, str_value) VALUES ('tome', ?1)", -1, &insert,
                                 nullptr),
              SQLITE_OK);
    // Length -1 reads up to the terminating null, and SQLITE_TRANSIENT makes SQLite take its own
    // copy.
    sqlite3_bind_text(insert, 1, folder.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(raw);
  }
};

// A write inserts a whole new row in place of the old one. Storing text under "k" thus also
// discards the 5: int_value becomes NULL and reads as 0, while an absent key reads as -1.
TEST_F(SettingsStoreTest, TheTableReplacesARowWithTheSameKey) {
  ASSERT_TRUE(Init());
  EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE name='UserSettings'"),
            "CREATE TABLE UserSettings (   key TEXT PRIMARY KEY ON CONFLICT REPLACE,   int_value INTEGER,   "
            "str_value TEXT )");

  ASSERT_TRUE(Store().SetInt64("k", 5));
  ASSERT_TRUE(Store().SetString("k", "text"));
  EXPECT_EQ(Store().GetString("k"), "text");
  EXPECT_EQ(Store().GetInt("k"), 0) << "a string row reads as 0, not as missing";
  EXPECT_EQ(Store().GetInt("absent"), -1);
  // 2 to the power 40 does not fit in 32 bits, so it comes back intact only if the whole path is
  // 64 bits wide.
  ASSERT_TRUE(Store().SetInt64("big", 1LL << 40));
  EXPECT_EQ(Store().GetInt64("big"), 1LL << 40);
  // Keys and values are bound, never spliced.
  ASSERT_TRUE(Store().SetString("it's", "a'); DROP TABLE UserSettings; --"));
  EXPECT_EQ(Store().GetString("it's"), "a'); DROP TABLE UserSettings; --");
}

// Follows a fresh database through three stages: defaults, changed values, and getters after
// Close. A new database passes through the upgrade code too, which is why its finishing line is
// logged once.
TEST_F(SettingsStoreTest, ANewDatabaseGivesTheDefaultsAndStoresVersionAndLanguage) {
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(Store().GetInt("settings_v"), 3);
  EXPECT_EQ(Store().GetString("language"), "en");
  EXPECT_EQ(log.Count("SETTINGS: Finished upgrading to version 3"), 1);

  EXPECT_EQ(Store().GetOverwrite(), 1);
  EXPECT_EQ(Store().GetSound(), 1);
  EXPECT_EQ(Store().GetUpSpeed(), 0);
  EXPECT_EQ(Store().GetDownSpeed(), 0);
  EXPECT_EQ(Store().GetAddAuth(), 1);
  EXPECT_EQ(Store().GetReceiveShare(), 1);
  EXPECT_EQ(Store().GetPopupEnabled("message"), 1);
  EXPECT_EQ(Store().GetShowHidden(), 0);
  EXPECT_EQ(Store().GetLanguage(false), "en");
  // 0 means that no version has been stored yet. The setters further down take no argument; the
  // store supplies the current numbers itself.
  EXPECT_EQ(Store().GetSharesVersion(), 0);
  EXPECT_EQ(Store().GetBrowseVersion(), 0);
  EXPECT_EQ(Store().GetContactListVersion(), 0);
  EXPECT_EQ(Store().GetTransferHistoryVersion(), 0);

  Store().SetSharesVersion();
  Store().SetBrowseVersion();
  Store().SetContactListVersion();
  Store().SetTransferHistoryVersion();
  EXPECT_EQ(Store().GetSharesVersion(), 9);
  EXPECT_EQ(Store().GetBrowseVersion(), 8);
  EXPECT_EQ(Store().GetContactListVersion(), 8);
  EXPECT_EQ(Store().GetTransferHistoryVersion(), 1);

  Store().SetOverwrite(0);
  Store().SetUpSpeed(250);
  Store().SetPopupEnabled("message", 0);
  EXPECT_EQ(Store().GetOverwrite(), 0);
  EXPECT_EQ(Store().GetUpSpeed(), 250);
  EXPECT_EQ(Store().GetPopupEnabled("message"), 0);
  // The popup switch is kept per type: turning "message" off leaves "file" at its default.
  EXPECT_EQ(Store().GetPopupEnabled("file"), 1);

  // The first request stores the current time as well as returning it, so the row exists
  // afterwards.
  std::int64_t validBrowse = Store().GetValidBrowse();
  EXPECT_EQ(validBrowse, m_env.UnixTime()) << "the environment's clock";
  EXPECT_EQ(Store().GetInt64("valid_browse"), validBrowse);

  // Overwrite was set to 0 and the upload speed to 250, yet after closing they read as 1 and 0:
  // the defaults, not the last values.
  m_db.Close();
  // Closed: every getter gives its default and no write is taken.
  EXPECT_EQ(Store().GetInt("settings_v"), -1);
  EXPECT_EQ(Store().GetOverwrite(), 1);
  EXPECT_EQ(Store().GetUpSpeed(), 0);
  EXPECT_EQ(Store().GetSound(), 1);
  EXPECT_EQ(Store().GetAddAuth(), 1);
  EXPECT_EQ(Store().GetReceiveShare(), 1);
  EXPECT_EQ(Store().GetShowHidden(), 0);
  EXPECT_EQ(Store().GetLanguage(false), "en");
  EXPECT_EQ(Store().GetUuid(), "");
  EXPECT_EQ(Store().GetToMeDir(), "");
  EXPECT_FALSE(Store().SetOverwrite(0));
  EXPECT_FALSE(Store().SetInt64Batch({{"s_logins", 1}}));
  EXPECT_FALSE(Store().SetSharesVersion());
}

// Version 2 stored the language as a number: 2 becomes "fr", 3 becomes "ru" and an unknown 7
// becomes "en". Version 1 goes through both steps in one opening. A negative version is logged as
// unknown and still ends at 3, whereas a newer version 4 is not touched.
TEST_F(SettingsStoreTest, UpgradesFromEarlierVersions) {
  struct Case {
    const char* name;
    std::string rows;
    std::string language;
    int version;
    const char* logLine;
  };
  const Case cases[] = {
      {"2 with French code", "INSERT INTO UserSettings VALUES ('settings_v', 2, NULL), ('language', 2, NULL);", "fr", 3,
       "SETTINGS: Version 2->3 changes: Language type changed to string"},
      {"2 with Russian code", "INSERT INTO UserSettings VALUES ('settings_v', 2, NULL), ('language', 3, NULL);", "ru",
       3, "SETTINGS: Version 2->3 changes: Language type changed to string"},
      {"2 with unknown code", "INSERT INTO UserSettings VALUES ('settings_v', 2, NULL), ('language', 7, NULL);", "en",
       3, "SETTINGS: Version 2->3 changes: Language type changed to string"},
      {"1 runs both steps", "INSERT INTO UserSettings VALUES ('settings_v', 1, NULL), ('language', 3, NULL);", "ru", 3,
       "SETTINGS: Version 1->2 changes: UTF8 conversion"},
      {"negative", "INSERT INTO UserSettings VALUES ('settings_v', -5, NULL), ('language', NULL, 'fr');", "fr", 3,
       "SETTINGS: Unknown UserSettings DB version: -5"},
      {"newer is left alone", "INSERT INTO UserSettings VALUES ('settings_v', 4, NULL), ('language', NULL, 'ru');",
       "ru", 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own database, so the previous file is removed. This relies on the Close
    // at the end of the loop.
    std::filesystem::remove(DbFile());
    Prepare(c.rows);
    // Capturing begins before Init because the upgrade logs while the database is being opened.
    LogCapture log;
    ASSERT_TRUE(Init());
    EXPECT_EQ(Store().GetString("language"), c.language);
    EXPECT_EQ(Store().GetLanguage(false), c.language);
    EXPECT_EQ(Store().GetInt("settings_v"), c.version);
    if (c.logLine) {
      EXPECT_EQ(log.Count(c.logLine), 1);
    }
    // A row without a log line expects no upgrade at all, hence no finishing line either.
    EXPECT_EQ(log.Count("SETTINGS: Finished upgrading to version 3"), c.logLine ? 1 : 0);
    m_db.Close();
  }
}

// The byte E9 is an e with acute accent in the old code page and becomes C3 A9 in UTF-8.
TEST_F(SettingsStoreTest, VersionOneConvertsTheDownloadFolderFromTheAnsiCodePage) {
  std::string ansiFolder = m_dir.path() + "/caf\xE9";
  std::string utf8Folder = m_dir.path() + "/caf\xC3\xA9";
  std::filesystem::create_directories(ansiFolder);
  Prepare("INSERT INTO UserSettings VALUES ('settings_v', 1, NULL);");
  StoreToMe(ansiFolder);

  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(Store().GetString("tome"), utf8Folder);
  EXPECT_EQ(log.Count("SETTINGS: Converting old ToMe: "), 1);
}

// Setters compare with the value cached in memory, not with the row. After the row is changed to
// "ru" directly, setting "fr" again is therefore skipped. GetLanguage(false) answers from the
// cache, and GetLanguage(true) reads the row again.
TEST_F(SettingsStoreTest, TheLanguageIsWrittenOnlyWhenItChanges) {
  ASSERT_TRUE(Init());
  Store().SetLanguage("fr");
  EXPECT_EQ(Store().GetLanguage(false), "fr");
  // Changed behind the store's back: setting the cached value again writes nothing.
  ASSERT_EQ(m_db.Exec("UPDATE UserSettings SET str_value='ru' WHERE key='language';"), SQLITE_OK);
  Store().SetLanguage("fr");
  EXPECT_EQ(Store().GetString("language"), "ru");
  EXPECT_EQ(Store().GetLanguage(true), "ru");

  Store().SetShowHidden(1);
  ASSERT_EQ(m_db.Exec("UPDATE UserSettings SET int_value=0 WHERE key='show_hidden';"), SQLITE_OK);
  Store().SetShowHidden(1);
  // The row keeps the 0 written behind the store's back, while the getter still answers 1 from
  // memory.
  EXPECT_EQ(Store().GetInt("show_hidden"), 0);
  EXPECT_EQ(Store().GetShowHidden(), 1);
}

TEST_F(SettingsStoreTest, ThreadsAskingForTheIdAtOnceGetOneId) {
  ASSERT_TRUE(Init());
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<std::string> ids(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread reports in and then spins until all eight have, so that the first requests for
      // the id overlap as far as possible.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      ids[i] = Store().GetUuid();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  // The usual text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(ids[0].size(), 36u);
  EXPECT_EQ(Store().GetString("uuid"), ids[0]);
  EXPECT_EQ(Store().GetUuid(), ids[0]);
}

TEST_F(SettingsStoreTest, TheVersionOneFileIsImportedOnceWithWhatItHolds) {
  std::string toMe = m_dir.path() + "/Downloads";
  std::string ints;
  // Fourteen numbers, the n-th being n * 10, so a value shows which position it was read from: 50
  // is the fifth, 130 the thirteenth. The last is language code 3, which is imported as "ru".
  for (std::uint32_t i = 1; i <= 14; ++i) ints += Le32(i == 14 ? 3 : i * 10);
  // Offset 8 is the third number, as each one takes 4 bytes.
  ints.replace(4 * 2, 4, Le32(0x0A));  // addauth: a line-feed byte inside a binary field
  // The file starts with two records, each made of two lines, a count and that many further lines.
  // They have to be stepped over to reach the folder line and the numbers.
  std::string file = CrLf("65245_1\n2\nr1a\nr1b\n2\nx\ny\nr2a\nr2b\n0\n" + toMe + "\n") + CrLf(ints);
  ASSERT_TRUE(WriteFileBytes(UserDir() + "/settings.dat", file));

  ASSERT_TRUE(Init());
  EXPECT_EQ(Store().GetString("tome"), toMe);
  EXPECT_EQ(Store().GetInt("addauth"), 0x0A);
  EXPECT_EQ(Store().GetInt("downspeed"), 50);
  EXPECT_EQ(Store().GetInt("upspeed"), 60);
  EXPECT_EQ(Store().GetInt("sound"), 100);
  EXPECT_EQ(Store().GetInt("overwrite"), 130);
  EXPECT_EQ(Store().GetString("language"), "ru");
  EXPECT_EQ(Store().GetLanguage(false), "ru");
  EXPECT_TRUE(std::filesystem::exists(UserDir() + "/settings.dat")) << "the old file stays";
  EXPECT_EQ(Store().GetToMeDir(), toMe);

  // A second opening does not import again.
  Store().SetSound(1);
  // The old file is still there, so a repeated import would set the sound back to 100.
  m_db.Close();
  ASSERT_TRUE(Init());
  EXPECT_EQ(Store().GetSound(), 1);
}

// Fields found before the end of the file are kept, and later ones stay absent (-1). With four
// numbers, the third gives addauth 3, but the tenth, sound, is not reached.
TEST_F(SettingsStoreTest, AShortVersionOneFileKeepsWhatCameBeforeItsEnd) {
  struct Case {
    const char* name;
    std::string file;
    std::string toMe;
    int addAuth;
    int sound;
  };
  const Case cases[] = {
      {"wrong version", CrLf("65245_2\n0\nC:\\X\n") + Le32(1) + Le32(1) + Le32(5), "", -1, -1},
      {"ends in the records", CrLf("65245_1\n1000000\nonly\n"), "", -1, -1},
      {"ends after four numbers", CrLf("65245_1\n0\nC:\\Old\n") + Le32(1) + Le32(2) + Le32(3) + Le32(4), "C:\\Old", 3,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The import happens only for a new database, so the one from the previous row has to go.
    std::filesystem::remove(DbFile());
    ASSERT_TRUE(WriteFileBytes(UserDir() + "/settings.dat", c.file));
    ASSERT_TRUE(Init());
    EXPECT_EQ(Store().GetString("tome"), c.toMe);
    EXPECT_EQ(Store().GetInt("addauth"), c.addAuth);
    EXPECT_EQ(Store().GetInt("sound"), c.sound);
    EXPECT_EQ(Store().GetString("language"), "en");
    m_db.Close();
  }
}

// Asking for a folder also creates it, as the FromMe and chosen ToMe checks show.
TEST_F(SettingsStoreTest, FoldersAreMadeBelowTheirRootsOnly) {
  ASSERT_TRUE(Init());
  EXPECT_EQ(Store().GetUserDir(), UserDir());
  EXPECT_EQ(Store().GetServerDir(), UserDir() + "/server");
  EXPECT_EQ(Store().GetAlbumsDir(), UserDir() + "/albums");
  EXPECT_TRUE(Store().HasUserDir());
  std::string files = m_dir.path() + "/docs/Quorvel Files/alice";
  EXPECT_EQ(Store().GetFromMeDir(), files + "/FromMe");
  EXPECT_TRUE(std::filesystem::is_directory(files + "/FromMe"));

  // A stored folder of another system (or a relative one) gives way to the default, which is stored.
  Store().SetToMeDir("C:\\Users\\alice\\ToMe");
  // A Windows path is not absolute here, so it counts as unusable.
  EXPECT_EQ(Store().GetToMeDir(), files + "/ToMe");
  EXPECT_EQ(Store().GetString("tome"), files + "/ToMe");
  std::string chosen = m_dir.path() + "/elsewhere/in";
  Store().SetToMeDir(chosen);
  EXPECT_EQ(Store().GetToMeDir(), chosen);
  EXPECT_TRUE(std::filesystem::is_directory(chosen));

  // Closed, there is no user and so no folder.
  m_db.Close();
  EXPECT_EQ(Store().GetUserDir(), "");
  EXPECT_EQ(Store().GetFromMeDir(), "");
  EXPECT_FALSE(Store().HasUserDir());

  // Another user gets another folder, not the cached one.
  ASSERT_TRUE(Init("bob"));
  EXPECT_EQ(Store().GetUserDir(), m_dir.path() + "/config/bob");
  EXPECT_EQ(Store().GetFromMeDir(), m_dir.path() + "/docs/Quorvel Files/bob/FromMe");
}

// A failure in the middle of a batch must also undo the entries written before it.
TEST_F(SettingsStoreTest, ABatchIsKeptWholeOrNotAtAll) {
  ASSERT_TRUE(Init());
  EXPECT_TRUE(Store().SetInt64Batch({{"s_a", 1}, {"s_b", 2}}));
  EXPECT_EQ(Store().GetInt64("s_a"), 1);
  EXPECT_EQ(Store().GetInt64("s_b"), 2);

  // The trigger makes one particular insert fail. RAISE(ABORT) undoes only that statement, so
  // taking back the 10 already written to s_a is left to the batch itself.
  ASSERT_EQ(m_db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON UserSettings WHEN NEW.key='s_bad' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            SQLITE_OK);
  EXPECT_FALSE(Store().SetInt64Batch({{"s_a", 10}, {"s_bad", 1}, {"s_c", 3}}));
  EXPECT_EQ(Store().GetInt64("s_a"), 1);
  EXPECT_EQ(Store().GetInt("s_c"), -1);
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_TRUE(Store().SetInt64Batch({{"s_c", 3}}));
  EXPECT_EQ(Store().GetInt64("s_c"), 3);
}

// A batch is a unit inside the caller's transaction: kept when the caller
// commits, undone with the rest when the caller rolls back.
TEST_F(SettingsStoreTest, ABatchJoinsTheCallersTransaction) {
  ASSERT_TRUE(Init());
  {
    ScopedTransaction outer(m_db, "TEST: ");
    ASSERT_TRUE(Store().SetInt64Batch({{"s_a", 1}, {"s_b", 2}}));
    EXPECT_EQ(Store().GetInt64("s_b"), 2);
    ASSERT_TRUE(outer.Commit());
  }
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='s_b';"), "2");
  {
    // This transaction goes out of scope without Commit and is rolled back. The batch had reported
    // success, but that success holds only as far as the outer transaction does.
    ScopedTransaction outer(m_db, "TEST: ");
    ASSERT_TRUE(Store().SetInt64Batch({{"s_a", 10}, {"s_c", 3}}));
  }
  EXPECT_EQ(Store().GetInt64("s_a"), 1);
  EXPECT_EQ(Store().GetInt("s_c"), -1);
}

// Inside a transaction, reads run on the thread's own connection and so see
// its writes that are not committed yet; other connections do not.
TEST_F(SettingsStoreTest, ReadsInsideATransactionSeeItsOwnWrites) {
  ASSERT_TRUE(Init());
  ScopedTransaction transaction(m_db, "TEST: ");
  ASSERT_TRUE(Store().SetString("k", "v"));
  ASSERT_TRUE(Store().SetInt64("n", 7));
  EXPECT_EQ(Store().GetString("k"), "v");
  EXPECT_EQ(Store().GetInt64("n"), 7);
  // Query uses another connection and finds neither row until the commit.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM UserSettings WHERE key IN ('k', 'n');"), "0");
  ASSERT_TRUE(transaction.Commit());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM UserSettings WHERE key IN ('k', 'n');"), "2");
}

// The whole upgrade and its version stamp are one unit: a stamp that cannot
// be written leaves every converted value as it was, so the next open
// converts the original text once, not the converted text again.
TEST_F(SettingsStoreTest, AFailedVersionStampUndoesTheUpgradeSoItRunsOnceOnTheOriginalData) {
  const std::string ansiFolder = m_dir.path() + "/caf\xE9";
  // The version row is inserted before the trigger exists; otherwise the trigger would refuse the
  // preparation itself.
  Prepare("INSERT INTO UserSettings VALUES ('settings_v', 1, NULL), ('language', 2, NULL);"
          "CREATE TRIGGER refuse BEFORE INSERT ON UserSettings WHEN NEW.key='settings_v' "
          "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  StoreToMe(ansiFolder);

  LogCapture log;
  // Init reports the failure, so the checks that follow read the file through Query instead of the
  // store.
  EXPECT_FALSE(Init());
  EXPECT_EQ(log.Count("SETTINGS: Upgrade failed and was rolled back; the version stays 1"), 1);
  EXPECT_EQ(Query("SELECT str_value FROM UserSettings WHERE key='tome';"), ansiFolder);
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='language';"), "2");
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='settings_v';"), "1");

  // With the trigger gone the same upgrade succeeds. Had the first attempt left its result, C3 A9
  // would now be converted a second time, into C3 83 C2 A9.
  RunSql(DbFile(), "DROP TRIGGER refuse;");
  ASSERT_TRUE(Init());
  EXPECT_EQ(Store().GetString("tome"), m_dir.path() + "/caf\xC3\xA9");
  EXPECT_EQ(Store().GetLanguage(false), "fr");
  EXPECT_EQ(Store().GetInt("settings_v"), 3);
}

}  // namespace
