/*
 * Takes the per-user database through sign-in, use by several threads, and sign-out. Init creates
 * or adopts the user's file and runs the steps of the installed tables, which RecordingTable
 * writes into one Journal so that their order can be compared. Threads then reach their own
 * connections through DbReadLock and DbWriteLock, whose Connection() is null when none can be
 * given. Close tells the workers to stop before the tables finish, and completes later if one of
 * them does not end in time. Captured log lines and a SQLite close trace show what return values
 * do not.
 */
#include "storage/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <sys/stat.h>

#include "base/Thread.h"
#include "settings/SettingsStore.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/SqlStatement.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

// These tests take the re-entrant lock again within one function, and misuse it on
// purpose; the analysis models neither.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Records every step of the table objects in one journal, in the order they ran.
class Journal {
 public:
  // Locked because a close that was put off can finish on a thread other than the test's, while
  // the test reads the entries.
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
  // The slot is part of the type, so each alias below is a table type of its own.
  static constexpr DatabaseSlot kSlot = Slot;
  RecordingTable(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}

  const char* TableName() const override { return m_name.c_str(); }
  bool CreateTables(Database& database) override {
    m_journal.Add("create " + m_name);
    // The step is journalled even when it is told to fail, but then no table is made. IF NOT
    // EXISTS lets Init run again on the same file.
    return !failCreate && database.Exec("CREATE TABLE IF NOT EXISTS " + m_name + " (x INTEGER);") == SQLITE_OK;
  }
  bool Open(const DatabaseOpenInfo& info) override {
    // The suffix shows the state Init reports: "open shares created" for a new file, "open shares
    // adopted" for an older one taken over, and plain "open shares" for a file that was there
    // already.
    m_journal.Add("open " + m_name + (info.created ? " created" : "") + (info.adopted ? " adopted" : ""));
    lastInfo = info;
    return !failOpen;
  }
  void Close() override {
    m_journal.Add("close " + m_name);
    // Lets a test look at other state at the very moment the table closes.
    if (onClose) onClose();
  }

  bool failCreate = false;
  bool failOpen = false;
  DatabaseOpenInfo lastInfo;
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
  DatabaseTest() { std::filesystem::create_directories(ConfigDir()); }

  // Installs a recording object in every slot but the settings.
  void InstallRecorders() {
    auto shares = std::make_unique<SharesTable>("shares", m_journal);
    // The database takes ownership on the next line, so the plain pointer is kept first. It is
    // valid only while the database keeps this table.
    m_shares = shares.get();
    m_db.InstallTable(std::move(shares));
    m_db.InstallTable(std::make_unique<ContactsTable>("contacts", m_journal));
    m_db.InstallTable(std::make_unique<BrowseTable>("browse", m_journal));
    m_db.InstallTable(std::make_unique<HistoryTable>("history", m_journal));
  }
  bool Init(const std::string& user = "alice") { return m_db.Init(ConfigDir(), user); }

  std::string ConfigDir() const { return m_dir.path() + "/config"; }
  std::string UserDir(const std::string& user) const { return ConfigDir() + "/" + user; }

  // Declared first and so destroyed last: the folder outlives the database whose file lies in it.
  TempDir m_dir;
  Journal m_journal;  // outlives the Database, whose destructor still closes the tables
  Database m_db;
  SharesTable* m_shares = nullptr;
};

// Counts the closes of a connection.
void CountCloses(sqlite3* db, std::atomic<int>& closed) {
  // SQLite calls this back when the connection closes. The lambda must convert to a plain function
  // pointer, so it captures nothing and gets the counter through the context argument. The counter
  // has to outlive the connection, and a second trace set on the same connection would replace
  // this one.
  sqlite3_trace_v2(
      db, SQLITE_TRACE_CLOSE,
      [](unsigned, void* counter, void*, void*) {
        ++*static_cast<std::atomic<int>*>(counter);
        return 0;
      },
      &closed);
}

// Reads through the connection's statement cache, as the table objects do.
std::string ReadThrough(sqlite3* db, const std::string& sql) {
  SqlStatement select(db, sql);
  // A query without rows and one that fails both give an empty string, so callers compare with a
  // value that is not empty.
  return select.Step() == SQLITE_ROW ? select.Text(0) : std::string();
}

TEST_F(DatabaseTest, InitCreatesTheUserFileAndRunsTheTableStepsInTheirOrder) {
  InstallRecorders();
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_TRUE(m_db.IsInitialized());
  EXPECT_EQ(m_db.GetPath(), UserDir("alice") + "/alice.db");
  EXPECT_TRUE(std::filesystem::exists(UserDir("alice") + "/alice.db"));
  struct stat st {};
  ASSERT_EQ(stat(UserDir("alice").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the user folder is the user's alone";
  // The tables learn whose database it is.
  EXPECT_EQ(m_shares->lastInfo.userId, "alice");
  EXPECT_EQ(m_shares->lastInfo.userDir, UserDir("alice"));
  EXPECT_EQ(m_db.GetUserId(), "alice");
  EXPECT_EQ(m_db.GetUserDir(), UserDir("alice"));
  EXPECT_EQ(log.Count("DB: Creating new db file"), 1);
  EXPECT_EQ(log.Count("DB: Database connection initialized"), 1);

  m_db.Close();
  EXPECT_FALSE(m_db.IsInitialized());
  EXPECT_EQ(m_db.GetPath(), "");
  EXPECT_EQ(m_db.GetUserId(), "");
  EXPECT_EQ(log.Count("DB: Database connection closed"), 1);
  // All tables are created before the first is opened. The orders differ: contacts are opened
  // before shares, while creating and closing begin with shares.
  EXPECT_EQ(m_journal.Entries(),
            (std::vector<std::string>{"create shares", "create contacts", "create browse", "create history",
                                      "open contacts created", "open shares created", "open browse created",
                                      "open history created", "close shares", "close contacts", "close browse",
                                      "close history"}));

  // A second Init finds the file: nothing is fresh any more.
  ASSERT_TRUE(Init());
  // The journal still holds the first round, but that one wrote "open shares created". The plain
  // entry can therefore only come from the second Init.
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
    // Closed before Init, so that no other connection has the old file open while it is taken
    // over.
    sqlite3_close(old);
  }
  InstallRecorders();
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(log.Count("DB: DB file created from old shares.db"), 1);
  EXPECT_FALSE(std::filesystem::exists(UserDir("alice") + "/shares.db"));

  std::vector<std::string> entries = m_journal.Entries();
  for (const char* expected : {"open shares adopted", "open contacts adopted", "open browse adopted"}) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), expected), entries.end()) << expected;
  }
  // The row proves that the old content came along; a fresh file would have no Marker table.
  DbReadLock lock(m_db);
  EXPECT_EQ(ReadThrough(lock.Connection(), "SELECT v FROM Marker"), "kept");
}

// The older file's last transactions may still be in its write-ahead log (or
// a hot journal): they move with it instead of being left behind.
TEST_F(DatabaseTest, AnOlderSharesDbKeepsWhatItsWriteAheadLogHolds) {
  std::filesystem::create_directories(UserDir("alice"));
  const std::string legacy = UserDir("alice") + "/shares.db";
  const std::string copy = m_dir.path() + "/crashed";
  std::filesystem::create_directories(copy);
  {
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(legacy.c_str(), &old), SQLITE_OK);
    // Turning automatic checkpoints off keeps the row in the log, so the main file alone would not
    // be enough to read it back.
    ASSERT_EQ(sqlite3_exec(old,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE Marker (v TEXT);"
                           "INSERT INTO Marker VALUES ('only in the log');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The files as a crash leaves them: the rows are in the log, not yet in the file.
    for (const char* suffix : {"", "-wal"}) {
      // Copied while the connection is open, because closing the last connection moves the log
      // into the main file and deletes it.
      std::filesystem::copy_file(legacy + suffix, copy + "/shares.db" + suffix);
    }
    sqlite3_close(old);
  }
  // Puts the crashed state in place of the cleanly closed one. The -shm file is not copied back,
  // since SQLite rebuilds it from the log.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(legacy + suffix);
  for (const char* suffix : {"", "-wal"}) std::filesystem::copy_file(copy + "/shares.db" + suffix, legacy + suffix);
  ASSERT_TRUE(std::filesystem::exists(legacy + "-wal"));

  ASSERT_TRUE(Init());
  {
    DbReadLock lock(m_db);
    EXPECT_EQ(ReadThrough(lock.Connection(), "SELECT v FROM Marker"), "only in the log");
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(legacy + suffix)) << "left behind: shares.db" << suffix;
  }
}

TEST_F(DatabaseTest, InitClearsDeadWritersTemporariesFromTheUserFolder) {
  std::filesystem::create_directories(UserDir("alice"));
  // The two names differ in the process id they carry: one process has ended, the other is this
  // test. Only the first file may go, because a running writer still needs its own.
  const std::string dead = UserDir("alice") + "/" + WriterTemporaryName("cache.xml", DeadProcessId());
  const std::string live = UserDir("alice") + "/" + WriterTemporaryName("cache.xml", getpid());
  ASSERT_TRUE(WriteFileBytes(dead, "half"));
  ASSERT_TRUE(WriteFileBytes(live, "being written"));
  ASSERT_TRUE(Init());
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
}

TEST_F(DatabaseTest, AFailedStepLeavesTheDatabaseClosedAndSaysSo) {
  struct Case {
    const char* name;
    bool failCreate;
    bool failOpen;
  };
  for (const Case& c : {Case{"create", true, false}, Case{"open", false, true}}) {
    SCOPED_TRACE(c.name);
    // Each round gets new tables, so the failure set in the round before does not carry over.
    InstallRecorders();
    m_shares->failCreate = c.failCreate;
    m_shares->failOpen = c.failOpen;
    LogCapture log;
    EXPECT_FALSE(Init());
    EXPECT_FALSE(m_db.IsInitialized());
    EXPECT_EQ(m_db.GetPath(), "");
    EXPECT_EQ(log.Count("DB: Database not initialized: "), 1);
    EXPECT_EQ(log.Count("DB: Database connection initialized"), 0);
    // A guard can still be made on a database that failed to open; it just has no connection to
    // give.
    DbReadLock lock(m_db);
    EXPECT_EQ(lock.Connection(), nullptr);
  }
}

TEST_F(DatabaseTest, InitRefusesMissingOrUnsafeUserIdsAndUnopenableFiles) {
  // An empty name, a parent folder, a path, a backslash and a byte outside ASCII: each is refused
  // before a database is opened under it.
  for (const std::string& id : {std::string(""), std::string(".."), std::string("../../etc"), std::string("a\\b"),
                                std::string("caf\xE9")}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(Init(id));
    EXPECT_FALSE(m_db.IsInitialized());
  }
  // Both paths lie beside the configuration folder, where a refused name must leave nothing.
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/etc.db"));
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/config.db"));
  // The configuration folder must be an absolute folder.
  EXPECT_FALSE(m_db.Init("", "bob"));
  EXPECT_FALSE(m_db.Init("relative/config", "bob"));

  // A user folder that is a link out of the configuration folder is not used.
  std::filesystem::create_directories(m_dir.path() + "/elsewhere");
  std::filesystem::create_directory_symlink(m_dir.path() + "/elsewhere", UserDir("mallory"));
  // The name alone would be accepted; the link is the reason for the refusal, and no file may be
  // made through it.
  EXPECT_FALSE(Init("mallory"));
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/elsewhere/mallory.db"));

  std::filesystem::create_directories(UserDir("bob") + "/bob.db");  // a folder where the file should be
  LogCapture log;
  EXPECT_FALSE(Init("bob"));
  EXPECT_EQ(log.Count("DB: Couldn't open DB file "), 1);
}

TEST_F(DatabaseTest, EachThreadHasItsOwnConnectionClosedWhenTheThreadEnds) {
  ASSERT_TRUE(Init());
  sqlite3* mine = nullptr;
  {
    DbReadLock shared(m_db);
    // Kept only to compare addresses after the guard has gone, not to run queries without the
    // lock.
    mine = shared.Connection();
  }
  {
    // The read guard has ended by now. A write lock asked for inside it would get no connection,
    // as EachGuardHoldsTheModeItsNameSays shows.
    DbWriteLock exclusive(m_db);
    EXPECT_EQ(exclusive.Connection(), mine);
  }

  std::atomic<int> closed{0};
  sqlite3* theirs = nullptr;
  std::thread worker([&] {
    {
      DbReadLock lock(m_db);
      theirs = lock.Connection();
      if (theirs) CountCloses(theirs, closed);
      // A statement kept in the connection's cache is finalised before the close.
      EXPECT_EQ(ReadThrough(theirs, "SELECT 'cached'"), "cached");
    }
    // Outside the block above, so this write is not asked for within the thread's own read hold.
    EXPECT_EQ(m_db.Exec("CREATE TABLE FromWorker (x);"), SQLITE_OK);
  });
  // The thread's connection is closed as part of its ending, so after the join the count is final.
  worker.join();
  EXPECT_NE(theirs, nullptr);
  // This thread's connection is still open, so its address cannot have been used again for the
  // worker's.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(m_db.Exec(""), 0);
  // The worker made this table through another connection, now closed; the insert shows that both
  // used the same file.
  EXPECT_EQ(m_db.Exec("INSERT INTO FromWorker VALUES (1);"), SQLITE_OK);
}

TEST_F(DatabaseTest, AThreadMovesToTheNewUsersFileOnItsNextLock) {
  ASSERT_TRUE(Init());
  std::promise<void> switched;
  std::promise<std::string> firstFile;
  std::future<std::string> firstFileResult = firstFile.get_future();
  std::string secondFile;
  std::atomic<int> closed{0};
  LogCapture log;
  std::thread worker([&] {
    {
      DbReadLock lock(m_db);
      CountCloses(lock.Connection(), closed);
      ReadThrough(lock.Connection(), "SELECT 1");
      // Also tells the test thread that the worker now has a connection to the first file, so the
      // switch to the next user happens after that.
      firstFile.set_value(sqlite3_db_filename(lock.Connection(), "main"));
    }
    // The worker holds no lock while the user changes, and learns of the new file only through its
    // next guard.
    switched.get_future().wait();
    DbReadLock lock(m_db);
    secondFile = lock.Connection() ? sqlite3_db_filename(lock.Connection(), "main") : "";
  });
  EXPECT_EQ(firstFileResult.get(), UserDir("alice") + "/alice.db");
  // The result is kept and asserted after the join. Returning from here would destroy a thread
  // that can still be joined, which ends the whole process.
  const bool reopened = Init("bob");
  switched.set_value();
  worker.join();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(secondFile, UserDir("bob") + "/bob.db");
  EXPECT_EQ(closed.load(), 1) << "the connection on the old file is closed, its statements with it";
  // Both come from the worker, first for alice's file and then for bob's. The connections that
  // Init makes for the test thread are not logged this way.
  EXPECT_EQ(log.Count("DB: Create DB connection during Lock"), 2);
}

TEST_F(DatabaseTest, LockWhileClosedYieldsNoConnectionAndTheLockIsStillReleased) {
  LogCapture log;
  {
    DbReadLock lock(m_db);
    EXPECT_EQ(lock.Connection(), nullptr);
  }
  EXPECT_EQ(log.Count("DB: DB is not initialized during query execution"), 1);
  // With the database closed the statement is not run, and the result is 1, SQLite's general error
  // code.
  EXPECT_EQ(m_db.Exec("CREATE TABLE T (x);"), 1);

  ASSERT_TRUE(Init());
  {
    // Held before, closed meanwhile: the inner guard leaves the outer hold as it was.
    DbReadLock outer(m_db);
    ASSERT_NE(outer.Connection(), nullptr);
    // Closed by the same thread that holds the read lock, which must not make it wait for itself.
    m_db.Close();
    DbReadLock inner(m_db);
    EXPECT_EQ(inner.Connection(), nullptr);
  }
  // Free again: another thread takes it exclusively.
  std::thread writer([&] { DbWriteLock lock(m_db); });
  // The writer gets in only if both guards gave back their holds; one left over would keep this
  // join waiting.
  writer.join();
}

// A statement in use when its connection closes (the database closed and
// this thread locked again) stays usable; the connection closes after it.
TEST_F(DatabaseTest, AStatementInUseOutlivesTheCloseOfItsConnection) {
  ASSERT_TRUE(Init());
  ASSERT_EQ(m_db.Exec("CREATE TABLE T (x); INSERT INTO T VALUES (1), (2);"), SQLITE_OK);
  std::atomic<int> closed{0};
  {
    DbReadLock outer(m_db);
    CountCloses(outer.Connection(), closed);
    SqlStatement rows(outer.Connection(), "SELECT x FROM T ORDER BY x");
    // One row is fetched and another is still to come, so the statement is in the middle of its
    // run when the database closes.
    ASSERT_EQ(rows.Step(), SQLITE_ROW);
    m_db.Close();
    {
      // This thread's next lock is where it notices the close and lets go of its old connection,
      // while rows still needs it.
      DbReadLock inner(m_db);
      EXPECT_EQ(inner.Connection(), nullptr);
    }
    // The second row arrives although the database is closed: x is 2, and then the rows are at
    // their end.
    ASSERT_EQ(rows.Step(), SQLITE_ROW);
    EXPECT_EQ(rows.Int(0), 2);
    EXPECT_EQ(rows.Step(), SQLITE_DONE);
  }
  // Counted after the block, because the connection can close only once rows has been destroyed.
  EXPECT_EQ(closed.load(), 1);
}

// One statement runs a batch of rows: each run with its own values only,
// a value left out of a later run being NULL again.
TEST_F(DatabaseTest, AStatementRunsAgainWithOtherValues) {
  ASSERT_TRUE(Init());
  ASSERT_EQ(m_db.Exec("CREATE TABLE T (x, y);"), SQLITE_OK);
  {
    DbWriteLock lock(m_db);
    SqlStatement insert(lock.Connection(), "INSERT INTO T VALUES (?1, ?2);");
    // The second set has one value for two places. Its y must come out as null, not as the "one"
    // bound in the run before, which gives "2:null" below.
    for (const std::vector<SQLite3Value>& values :
         {std::vector<SQLite3Value>{std::int64_t{1}, std::string("one")}, std::vector<SQLite3Value>{std::int64_t{2}}}) {
      ASSERT_TRUE(insert.Rebind(values));
      ASSERT_TRUE(insert.Run());
    }
    // Two places and three values: the call fails instead of dropping the extra one.
    EXPECT_FALSE(insert.Rebind({std::int64_t{1}, std::int64_t{2}, std::int64_t{3}})) << "a value with no place";
  }
  DbReadLock lock(m_db);
  EXPECT_EQ(ReadThrough(lock.Connection(), "SELECT group_concat(x || ':' || ifnull(y, 'null')) FROM T;"),
            "1:one,2:null");
}

TEST_F(DatabaseTest, AGuardReleasesTheLockWhenAnExceptionLeavesItsScope) {
  ASSERT_TRUE(Init());
  // Leaving the block by the exception runs the guard's destructor, which is what has to release
  // the lock.
  try {
    DbWriteLock lock(m_db);
    throw std::runtime_error("a step failed");
  } catch (const std::runtime_error&) {
  }
  // Needs a second thread: the lock is re-entrant, so this one could take it again even if the
  // first hold had been left behind.
  std::thread other([&] {
    DbWriteLock lock(m_db);
    EXPECT_NE(lock.Connection(), nullptr);
  });
  other.join();
}

// Readers run side by side; a writer has the database to itself; a write
// asked for inside this thread's read hold gets no connection.
TEST_F(DatabaseTest, EachGuardHoldsTheModeItsNameSays) {
  ASSERT_TRUE(Init());
  const auto readerGetsIn = [&] {
    // A hold belongs to a thread, so each attempt gets a new one; the async policy makes it start
    // at once instead of at get(). The guard ends with the lambda, so a finished attempt holds
    // nothing.
    return std::async(std::launch::async, [&] {
      DbReadLock lock(m_db);
      return lock.Connection() != nullptr;
    });
  };
  const auto writerGetsIn = [&] {
    return std::async(std::launch::async, [&] {
      DbWriteLock lock(m_db);
      return lock.Connection() != nullptr;
    });
  };
  constexpr auto kBlocked = std::chrono::milliseconds(100);

  // Kept in an optional so that reset() can release the lock in the middle of the test.
  std::optional<DbReadLock> read(std::in_place, m_db);
  ASSERT_NE(read->Connection(), nullptr);
  std::future<bool> second = readerGetsIn();
  EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a second reader while this one reads";
  std::future<bool> writer = writerGetsIn();
  EXPECT_EQ(writer.wait_for(kBlocked), std::future_status::timeout) << "a writer waits for the reader";
  {
    LogCapture log;
    // This thread's own read hold would never end while it waited here, so the request is refused
    // at once instead of blocking. The guard then has no connection, and read keeps its hold.
    DbWriteLock upgrade(m_db);
    EXPECT_EQ(upgrade.Connection(), nullptr);
    EXPECT_EQ(log.Count("DB: Exclusive lock refused"), 1);
  }
  read.reset();
  // Both attempts are finished before the next part, so only the new write hold can block the ones
  // that follow.
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(writer.get());

  std::optional<DbWriteLock> write(std::in_place, m_db);
  ASSERT_NE(write->Connection(), nullptr);
  std::future<bool> reader = readerGetsIn();
  EXPECT_EQ(reader.wait_for(kBlocked), std::future_status::timeout) << "a reader waits for the writer";
  // The earlier result was taken with get(), so the future is empty and can be given a new
  // attempt.
  writer = writerGetsIn();
  EXPECT_EQ(writer.wait_for(kBlocked), std::future_status::timeout) << "a second writer waits too";
  write.reset();
  EXPECT_TRUE(reader.get());
  EXPECT_TRUE(writer.get());
}

TEST_F(DatabaseTest, CloseStopsAndWaitsForTheDatabaseWorkersBeforeTheTablesFinish) {
  InstallRecorders();
  ASSERT_TRUE(Init());
  std::atomic<bool> workerRunning{false};
  std::atomic<bool> workerDone{false};
  auto worker = StartThread("db-test-job", [&] {
    workerRunning = true;
    // CheckStopOrPause returns 1 once a stop is requested. Until then the worker keeps taking the
    // read lock, so a Close that held the lock while waiting would block the very thread it waits
    // for.
    while (CheckStopOrPause() != 1) {
      { DbReadLock lock(m_db); }
      std::this_thread::yield();
    }
    workerDone = true;
  });
  while (!workerRunning) std::this_thread::yield();
  bool doneWhenTablesClosed = false;
  // Sampled from inside the table's Close. Looking after m_db.Close() would show only that the
  // worker ended at some time, not that it ended first.
  m_shares->onClose = [&] { doneWhenTablesClosed = workerDone; };

  LogCapture log;
  m_db.Close();
  EXPECT_TRUE(doneWhenTablesClosed);
  EXPECT_EQ(log.Count("DB: Some of the threads are still running - wait for them"), 1);
  worker->Wait();
}

// A worker that does not stop (a long statement, a bug) never holds the
// sign-out: the close gives up waiting after its limit and names the
// worker, which keeps its connection; nobody else gets the database, a new
// sign-in is refused, and the tables finish only once the worker has ended.
TEST_F(DatabaseTest, ACloseWaitsForAStuckWorkerOnlyUntilItsLimitAndCompletesWhenItEnds) {
  InstallRecorders();
  ASSERT_TRUE(Init());
  // A short limit, so that the test need not sit through the usual one.
  m_db.SetCloseWait(std::chrono::milliseconds(200));
  std::atomic<bool> workerRunning{false};
  std::atomic<bool> release{false};
  std::atomic<bool> workerRead{false};
  // This worker checks only release and ignores the stop request, as a long statement would. Its
  // first lock gives it a connection before the close begins.
  auto worker = StartThread("db-stuck-job", [&] {
    { DbReadLock lock(m_db); }
    workerRunning = true;
    while (!release) std::this_thread::yield();
    // Still its own connection on the file, though the close has begun.
    DbReadLock lock(m_db);
    // The recording table was created without rows, so a working connection reads "0".
    workerRead = lock.Connection() && ReadThrough(lock.Connection(), "SELECT COUNT(*) FROM shares;") == "0";
  });
  ASSERT_TRUE(worker);
  while (!workerRunning) std::this_thread::yield();

  LogCapture log;
  // Run on another thread, so that a close without a limit shows up as a timeout after 30 seconds
  // instead of stopping the test here.
  auto closing = std::async(std::launch::async, [&] { return m_db.Close(); });
  const bool returned = closing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the close waited for the worker without a limit";
  // If the close has not returned, get() would block before release is set, and the worker could
  // never end.
  if (returned) {
    EXPECT_FALSE(closing.get());
    EXPECT_EQ(log.Count("DB: db-stuck-job still use the database 200 ms after they were told to stop"), 1);
    EXPECT_FALSE(m_db.IsInitialized()) << "nobody else gets it";
    EXPECT_TRUE(m_db.IsClosePending());
    // rfind with position 0 matches only at the start and gives 0 for entries that begin with
    // "close". None may exist yet, because the worker still uses the tables.
    for (const std::string& entry : m_journal.Entries()) EXPECT_NE(entry.rfind("close", 0), 0u) << entry;
    EXPECT_FALSE(m_db.Init(ConfigDir(), "bob")) << "a new sign-in waits for the old file's close";
    EXPECT_EQ(log.Count("DB: The database of bob is not opened: the previous one is still in use"), 1);
  }

  release = true;
  // Once the worker has ended, the rest of the close runs on a thread of its own. The test
  // therefore polls for its end instead of expecting it at once.
  worker->Wait();
  EXPECT_TRUE(workerRead);
  EXPECT_TRUE(WaitUntil([&] { return !m_db.IsClosePending(); }));
  // The close thread logs after it lets the close go.
  EXPECT_TRUE(log.WaitFor("DB: Database connection closed now that its workers have ended", std::chrono::seconds(30)));
  EXPECT_EQ(log.Count("DB: Database connection closed now that its workers have ended"), 1);
  const std::vector<std::string> entries = m_journal.Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "close shares"), entries.end());
  // The sign-in refused above now succeeds, since the old file has been let go.
  EXPECT_TRUE(Init("bob"));
}

// The "protocol" thread opens the database and ends at every reconnect: its
// connection and statements go with it, the other threads' stay usable.
TEST_F(DatabaseTest, StatementsOutliveTheThreadThatOpenedTheDatabase) {
  auto store = std::make_unique<SettingsStore>();
  SettingsStore* settings = store.get();
  ASSERT_TRUE(m_db.InstallTable(std::move(store)));
  bool opened = false;
  std::thread protocol([&] {
    opened = Init();
    if (opened) {
      EXPECT_TRUE(settings->SetSound(0));
    }
  });
  // From here on the thread that opened the database is gone, and its connection with it. The
  // calls below have to work through a connection of the test thread.
  protocol.join();
  ASSERT_TRUE(opened);
  // The value was written by the ended thread, so this also shows that it reached the file.
  EXPECT_EQ(settings->GetSound(), 0);
  EXPECT_EQ(settings->GetInt("settings_v"), 3);
  std::string uuid = settings->GetUuid();
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens. The second call has to return the
  // same one, not make another.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(settings->GetUuid(), uuid);
}

}  // namespace
