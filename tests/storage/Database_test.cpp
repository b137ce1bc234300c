#include "storage/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/Thread.h"
#include "platform/AesDataProtection.h"
#include "platform/Folders.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// Records every step of the table objects in one journal, in the order they ran.
class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.push_back(entry);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_entries;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

template <DatabaseSlot Slot>
class RecordingTable : public DatabaseTable {
 public:
  static constexpr DatabaseSlot kSlot = Slot;
  RecordingTable(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}

  const char* TableName() const override { return m_name.c_str(); }
  bool CreateTables(Database& database) override {
    m_journal.Add("create " + m_name);
    return !failCreate && database.Exec("CREATE TABLE IF NOT EXISTS " + m_name + " (x INTEGER);") == SQLITE_OK;
  }
  bool Open(const DatabaseOpenInfo& info) override {
    m_journal.Add("open " + m_name + (info.created ? " created" : "") + (info.adopted ? " adopted" : ""));
    return !failOpen;
  }
  void Close() override {
    m_journal.Add("close " + m_name);
    if (onClose) onClose();
  }

  bool failCreate = false;
  bool failOpen = false;
  std::function<void()> onClose;

 private:
  std::string m_name;
  Journal& m_journal;
};

using SharesTable = RecordingTable<DatabaseSlot::kShares>;
using ContactsTable = RecordingTable<DatabaseSlot::kContacts>;
using BrowseTable = RecordingTable<DatabaseSlot::kBrowse>;
using HistoryTable = RecordingTable<DatabaseSlot::kTransferHistory>;

class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() {
    m_env.SetFolder(platform::Folder::Config, m_dir.path() + "/config");
    m_env.SetFolder(platform::Folder::Documents, m_dir.path() + "/docs");
    m_settings.SetUserId("alice");
    m_settings.SetDatabase(&m_db);
  }
  ~DatabaseTest() override {
    m_settings.SetDatabase(nullptr);
  }

  // Installs a recording object in each slot that later issues fill.
  void InstallRecorders() {
    auto shares = std::make_unique<SharesTable>("shares", m_journal);
    m_shares = shares.get();
    m_db.InstallTable(std::move(shares));
    m_db.InstallTable(std::make_unique<ContactsTable>("contacts", m_journal));
    m_db.InstallTable(std::make_unique<BrowseTable>("browse", m_journal));
    m_db.InstallTable(std::make_unique<HistoryTable>("history", m_journal));
  }

  std::string UserDir(const std::string& user) const { return m_dir.path() + "/config/" + user; }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_dir;
  Journal m_journal;  // outlives the Database, whose destructor still closes the tables
  AppSettings m_settings{AppSettings::Services{
      std::make_shared<platform::AesDataProtection>(m_dir.path() + "/key"), nullptr}};
  Database m_db{m_settings};
  SharesTable* m_shares = nullptr;
};

TEST_F(DatabaseTest, InitCreatesTheUserFileAndRunsTheTableStepsInTheirOrder) {
  InstallRecorders();
  LogCapture log;
  ASSERT_TRUE(m_db.Init());
  EXPECT_TRUE(m_db.IsInitialized());
  EXPECT_EQ(m_db.GetPath(), UserDir("alice") + "/alice.db");
  EXPECT_TRUE(std::filesystem::exists(UserDir("alice") + "/alice.db"));
  EXPECT_EQ(log.Count("DB: Creating new db file"), 1);
  EXPECT_EQ(log.Count("DB: Database connection initialized"), 1);

  m_db.Close();
  EXPECT_FALSE(m_db.IsInitialized());
  EXPECT_EQ(m_db.GetPath(), "");
  EXPECT_EQ(log.Count("DB: Database connection closed"), 1);
  EXPECT_EQ(m_journal.Entries(),
            (std::vector<std::string>{"create shares", "create contacts", "create browse", "create history",
                                      "open contacts created", "open shares created", "open browse created",
                                      "open history created", "close shares", "close contacts", "close browse",
                                      "close history"}));

  // A second Init finds the file: nothing is fresh any more.
  ASSERT_TRUE(m_db.Init());
  std::vector<std::string> entries = m_journal.Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "open shares"), entries.end());
}

TEST_F(DatabaseTest, AnOlderSharesDbIsAdoptedUnderTheUsersName) {
  std::filesystem::create_directories(UserDir("alice"));
  {
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open((UserDir("alice") + "/shares.db").c_str(), &old), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(old, "CREATE TABLE Marker (v TEXT); INSERT INTO Marker VALUES ('kept');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(old);
  }
  InstallRecorders();
  LogCapture log;
  ASSERT_TRUE(m_db.Init());
  EXPECT_EQ(log.Count("DB: DB file created from old shares.db"), 1);
  EXPECT_FALSE(std::filesystem::exists(UserDir("alice") + "/shares.db"));

  std::vector<std::string> entries = m_journal.Entries();
  for (const char* expected : {"open shares adopted", "open contacts adopted", "open browse adopted"}) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), expected), entries.end()) << expected;
  }
  sqlite3* db = m_db.Lock(true);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT v FROM Marker", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "kept");
  sqlite3_finalize(statement);
  m_db.Unlock(true);
}

TEST_F(DatabaseTest, AFailedStepLeavesTheDatabaseClosedAndSaysSo) {
  struct Case {
    const char* name;
    bool failCreate;
    bool failOpen;
  };
  for (const Case& c : {Case{"create", true, false}, Case{"open", false, true}}) {
    SCOPED_TRACE(c.name);
    InstallRecorders();
    m_shares->failCreate = c.failCreate;
    m_shares->failOpen = c.failOpen;
    LogCapture log;
    EXPECT_FALSE(m_db.Init());
    EXPECT_FALSE(m_db.IsInitialized());
    EXPECT_EQ(m_db.GetPath(), "");
    EXPECT_EQ(log.Count("DB: Database not initialized: "), 1);
    EXPECT_EQ(log.Count("DB: Database connection initialized"), 0);
    EXPECT_EQ(m_db.Lock(true), nullptr);
    m_db.Unlock(true);
    EXPECT_EQ(m_settings.GetOverwrite(), 1);
  }
}

TEST_F(DatabaseTest, InitRefusesMissingOrUnsafeUserIdsAndUnopenableFiles) {
  for (const std::string& id : {std::string(""), std::string(".."), std::string("../../etc"), std::string("a\\b")}) {
    SCOPED_TRACE(id);
    m_settings.SetUserId(id);
    EXPECT_FALSE(m_db.Init());
    EXPECT_FALSE(m_db.IsInitialized());
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/etc.db"));
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/config.db"));

  m_settings.SetUserId("bob");
  std::filesystem::create_directories(UserDir("bob") + "/bob.db");  // a folder where the file should be
  LogCapture log;
  EXPECT_FALSE(m_db.Init());
  EXPECT_EQ(log.Count("DB: Couldn't open DB file "), 1);
}

TEST_F(DatabaseTest, EachThreadHasItsOwnConnectionClosedWhenTheThreadEnds) {
  ASSERT_TRUE(m_db.Init());
  sqlite3* mine = m_db.Lock(true);
  m_db.Unlock(true);
  EXPECT_EQ(m_db.Lock(false), mine);
  m_db.Unlock(false);

  std::atomic<int> closed{0};
  sqlite3* theirs = nullptr;
  std::thread worker([&] {
    theirs = m_db.Lock(true);
    if (theirs) {
      sqlite3_trace_v2(
          theirs, SQLITE_TRACE_CLOSE,
          [](unsigned, void* counter, void*, void*) {
            ++*static_cast<std::atomic<int>*>(counter);
            return 0;
          },
          &closed);
    }
    m_db.Unlock(true);
    EXPECT_EQ(m_db.Exec("CREATE TABLE FromWorker (x);"), SQLITE_OK);
  });
  worker.join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(m_db.Exec(""), 0);
  EXPECT_EQ(m_db.Exec("INSERT INTO FromWorker VALUES (1);"), SQLITE_OK);
}

TEST_F(DatabaseTest, AThreadMovesToTheNewUsersFileOnItsNextLock) {
  ASSERT_TRUE(m_db.Init());
  std::promise<void> switched;
  std::promise<std::string> firstFile;
  std::future<std::string> firstFileResult = firstFile.get_future();
  std::string secondFile;
  LogCapture log;
  std::thread worker([&] {
    firstFile.set_value(sqlite3_db_filename(m_db.Lock(true), "main"));
    m_db.Unlock(true);
    switched.get_future().wait();
    sqlite3* db = m_db.Lock(true);
    secondFile = db ? sqlite3_db_filename(db, "main") : "";
    m_db.Unlock(true);
  });
  EXPECT_EQ(firstFileResult.get(), UserDir("alice") + "/alice.db");
  m_settings.SetUserId("bob");
  const bool reopened = m_db.Init();
  switched.set_value();
  worker.join();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(secondFile, UserDir("bob") + "/bob.db");
  EXPECT_EQ(log.Count("DB: Create DB connection during Lock"), 2);
}

TEST_F(DatabaseTest, LockWhileClosedYieldsNoConnectionAndUnlockStillBalances) {
  LogCapture log;
  EXPECT_EQ(m_db.Lock(true), nullptr);
  m_db.Unlock(true);
  EXPECT_EQ(log.Count("DB: DB is not initialized during query execution"), 1);
  EXPECT_EQ(m_db.Exec("CREATE TABLE T (x);"), 1);

  ASSERT_TRUE(m_db.Init());
  // Held before, closed meanwhile: the inner pair leaves the outer hold as it was.
  ASSERT_NE(m_db.Lock(true), nullptr);
  std::thread closer([&] { m_settings.SetUserId("carol"); });
  closer.join();
  m_db.Close();
  EXPECT_EQ(m_db.Lock(true), nullptr);
  m_db.Unlock(true);
  m_db.Unlock(true);
  // Free again: another thread takes it exclusively.
  std::thread writer([&] {
    m_db.Lock(false);
    m_db.Unlock(false);
  });
  writer.join();
}

TEST_F(DatabaseTest, CloseStopsAndWaitsForTheDatabaseWorkersBeforeTheTablesFinish) {
  InstallRecorders();
  ASSERT_TRUE(m_db.Init());
  std::atomic<bool> workerRunning{false};
  std::atomic<bool> workerDone{false};
  auto worker = StartThread("db-test-job", [&] {
    workerRunning = true;
    while (CheckStopOrPause() != 1) {
      m_db.Lock(true);
      m_db.Unlock(true);
      std::this_thread::yield();
    }
    workerDone = true;
  });
  while (!workerRunning) std::this_thread::yield();
  bool doneWhenTablesClosed = false;
  m_shares->onClose = [&] { doneWhenTablesClosed = workerDone; };

  LogCapture log;
  m_db.Close();
  EXPECT_TRUE(doneWhenTablesClosed);
  EXPECT_EQ(log.Count("DB: Some of the threads are still running - wait for them"), 1);
  worker->Wait();
}

TEST_F(DatabaseTest, SharedStatementsOutliveTheThreadThatOpenedTheDatabase) {
  // The "protocol" thread opens the database and ends at every reconnect.
  bool opened = false;
  std::thread protocol([&] {
    opened = m_db.Init();
    if (opened) m_settings.SetSound(0);
  });
  protocol.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(m_settings.GetSound(), 0);
  EXPECT_EQ(m_db.GetSettings().GetInt("settings_v"), 3);
  std::string uuid = m_settings.GetUuid();
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(m_settings.GetUuid(), uuid);
}

}  // namespace
