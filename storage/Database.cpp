/*
 * Opens, hands out and closes one user's SQLite file. Init closes what is open, chooses or adopts
 * the file, publishes its path, opens a connection and runs the tables' steps; the initialized
 * flag comes last. The Lock methods then give each thread its own connection, matched by path
 * against the current file. Close stops the "db-" threads and either finishes at once or leaves a
 * pending state, which a later Close or the closer thread resolves. Where both mutexes are needed,
 * m_openCloseMutex is taken before m_stateMutex.
 */
#include "storage/Database.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/Logger.h"
#include "base/ThreadRegistry.h"
#include "platform/AtomicFile.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"
#include "storage/DbWriteLock.h"
#include "storage/SQLite3Access.h"
#include "storage/StatementCache.h"

namespace {

// WAL lets readers go on while one connection writes. The synchronous setting belongs to the
// connection, not the file, so this script runs on each one opened.
constexpr const char* kConnectionSetup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
// What SQLite keeps beside a database file; a file moved without them loses
// the transactions they still hold.
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Init creates the tables of all installed slots before it opens the first, so an Open step can
// count on the other tables being there.
constexpr DatabaseSlot kCreateOrder[] = {DatabaseSlot::kSettings, DatabaseSlot::kShares, DatabaseSlot::kContacts,
                                         DatabaseSlot::kBrowse, DatabaseSlot::kTransferHistory};
constexpr DatabaseSlot kOpenOrder[] = {DatabaseSlot::kSettings, DatabaseSlot::kContacts, DatabaseSlot::kShares,
                                       DatabaseSlot::kBrowse, DatabaseSlot::kTransferHistory};
// Settings close after shares, contacts and browse. The destructor frees the objects in this order
// too.
constexpr DatabaseSlot kCloseOrder[] = {DatabaseSlot::kShares, DatabaseSlot::kContacts, DatabaseSlot::kBrowse,
                                        DatabaseSlot::kSettings, DatabaseSlot::kTransferHistory};

// A connection is only ever used by the thread that opened it (see
// ThreadConnection), so it needs no mutex of its own around every call.
sqlite3* OpenFile(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    Log("DB: Couldn't open DB file " + path);
    // A failed open can still yield a handle, which has to be closed as well.
    if (db) sqlite3_close_v2(db);
    return nullptr;
  }
  // Installed before the setup script, because the switch to WAL may itself meet a locked file.
  sqlite3_busy_handler(db, BusyHandler, nullptr);
  SQLite3Exec(db, kConnectionSetup);
  return db;
}

// Opening the older file once lets SQLite roll back a hot journal or fold a
// write-ahead log into the file; whatever companion files are still there
// move with it, so no transaction is left behind under the old name.
bool AdoptLegacyFile(const std::string& legacy, const std::string& path) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, so a missing file is an error and not a new empty database.
  if (sqlite3_open_v2(legacy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_handler(db, BusyHandler, nullptr);
    if (SQLite3Exec(db, "SELECT count(*) FROM sqlite_master; PRAGMA wal_checkpoint(TRUNCATE);") != SQLITE_OK) {
      Log("DB: The old shares.db could not be read before moving it");
    }
  }
  // Closed before the renames: the last connection to go normally removes "-wal" and "-shm", so
  // the loop below often has nothing to move.
  if (db) sqlite3_close_v2(db);

  // Companions go first and the database last, so nothing stands under the new name without its
  // log. If "-wal" was moved and "-shm" then fails, moved holds "-wal" and the last loop renames
  // it back.
  std::vector<std::string> moved;
  bool ok = true;
  for (const char* suffix : kCompanionSuffixes) {
    if (!FileExists(legacy + suffix)) continue;
    if (std::rename((legacy + suffix).c_str(), (path + suffix).c_str()) != 0) {
      ok = false;
      break;
    }
    moved.push_back(suffix);
  }
  if (ok && std::rename(legacy.c_str(), path.c_str()) == 0) return true;
  Log("DB: The old shares.db could not be moved: " + std::string(std::strerror(errno)));
  for (const std::string& suffix : moved) std::rename((path + suffix).c_str(), (legacy + suffix).c_str());
  return false;
}

}  // namespace

Database::Database() = default;

Database::~Database() {
  // Nothing is freed while a worker may still use it: here alone the close
  // waits for as long as they run.
  while (!Close()) WaitForCloser();
  // Close may have finished the work itself while the closer thread was still waiting for the
  // mutex. That thread uses this object, so it has to end first.
  WaitForCloser();
  for (DatabaseSlot slot : kCloseOrder) m_tables[static_cast<std::size_t>(slot)].reset();
}

void Database::WaitForCloser() {
  std::shared_ptr<Halcor::Thread> closer;
  {
    // Only the pointer is taken under the mutex. Waiting with it held would deadlock, since the
    // closer thread needs the same mutex to finish.
    MutexLock guard(m_openCloseMutex);
    closer = m_closer;
  }
  if (closer) {
    closer->Wait();
  } else if (IsClosePending()) {
    // No closer thread could be started, so the workers are waited for directly.
    WaitThreads(ThreadRegistry::Instance().FindThreadsMatching("^db-"));
  }
}

// Holding m_openCloseMutex keeps a table from being swapped while Init or Close walks the slots. A
// refused object is destroyed on return.
bool Database::InstallTableInSlot(DatabaseSlot slot, std::unique_ptr<DatabaseTable> table) {
  MutexLock guard(m_openCloseMutex);
  if (slot >= DatabaseSlot::kCount || IsInitialized() || IsClosePending()) {
    Log("DB: Table object not installed");
    return false;
  }
  m_tables[static_cast<std::size_t>(slot)] = std::move(table);
  return true;
}

std::string Database::GetPath() const {
  MutexLock guard(m_stateMutex);
  return m_strPath;
}

std::string Database::GetUserId() const {
  MutexLock guard(m_stateMutex);
  return m_strUserId;
}

std::string Database::GetUserDir() const {
  MutexLock guard(m_stateMutex);
  return m_strUserDir;
}

bool Database::IsInitialized() const {
  MutexLock guard(m_stateMutex);
  return m_bInitialized;
}

bool Database::IsClosePending() const {
  MutexLock guard(m_stateMutex);
  return m_bClosePending;
}

// Replaces the state in one step and ends any pending close. Empty strings with false mean closed.
void Database::SetOpenState(const std::string& path, const std::string& userId, const std::string& userDir,
                            bool initialized) {
  MutexLock guard(m_stateMutex);
  m_strPath = path;
  m_strUserId = userId;
  m_strUserDir = userDir;
  m_bInitialized = initialized;
  m_bClosePending = false;
}

sqlite3* Database::OpenConnection() {
  const std::string path = GetPath();
  if (path.empty()) return nullptr;
  sqlite3* db = OpenFile(path);
  ThreadConnection::Current().Adopt(db, path);
  return db;
}

sqlite3* Database::LockShared() {
  // The lock comes before the connection lookup and stays held when the result is null, so the
  // guard's release still matches.
  m_lock.LockShared();
  return CurrentConnection();
}

sqlite3* Database::LockExclusive() {
  if (!m_lock.LockExclusive()) {
    Log("DB: Exclusive lock refused: this thread holds the lock shared");
    return nullptr;
  }
  return CurrentConnection();
}

void Database::UnlockShared() { m_lock.UnlockShared(); }

void Database::UnlockExclusive() { m_lock.UnlockExclusive(); }

sqlite3* Database::CurrentConnection() {
  ThreadConnection& connection = ThreadConnection::Current();
  const std::string path = GetPath();
  // IsInitialized is not asked here: during Init the table steps run before the flag is set, and
  // they get the connection that Init opened on the same thread. After a change of user the paths
  // differ, and the old connection is passed over.
  if (connection.db && !path.empty() && connection.path == path) return connection.db;
  if (IsInitialized()) {
    Log("DB: Create DB connection during Lock");
    return OpenConnection();
  }
  // This thread has no connection on the current file and may not open one: the database is
  // closed, closing or still in Init.
  connection.Reset();
  Log("DB: DB is not initialized during query execution");
  return nullptr;
}

int Database::Exec(const std::string& script) {
  if (script.empty()) return 0;
  DbWriteLock lock(*this);
  // While closed the connection is null, and SQLite3Exec answers that with 1.
  return SQLite3Exec(lock.Connection(), script);
}

bool Database::Init(const std::string& configDir, const std::string& userId) {
  // Close takes m_openCloseMutex itself, so it has to run before the guard below.
  if (!Close()) {
    Log("DB: The database of " + userId + " is not opened: the previous one is still in use (see above)");
    return false;
  }
  MutexLock guard(m_openCloseMutex);

  if (configDir.empty()) {
    Log("DB: Config path is not set!");
    return false;
  }
  if (userId.empty()) {
    Log("DB: UserID is not set!");
    return false;
  }
  // The id becomes both a folder and a file name, so it is checked before any path is built: "/c"
  // and "u1" give "/c/u1/u1.db".
  const std::optional<std::string> userDir = platform::IsUsableUserId(userId) ? platform::JoinUnder(configDir, userId)
                                                                    : std::nullopt;
  if (!userDir) {
    Log("DB: UserID cannot name a folder below the configuration folder");
    return false;
  }
  if (mkdir(userDir->c_str(), 0700) != 0 && errno != EEXIST) {
    Log("DB: Cannot create the user folder " + *userDir + ": " + std::strerror(errno));
    return false;
  }
  // Temporaries of writers that died mid-way (this client's, in an earlier run).
  platform::RemoveAtomicLeftovers(*userDir);

  const std::string path = *userDir + "/" + userId + ".db";
  DatabaseOpenInfo info;
  info.userId = userId;
  info.userDir = *userDir;
  // At most one of created and adopted gets set; both stay false when the user's file is already
  // there.
  if (!FileExists(path)) {
    const std::string legacy = *userDir + "/" + kLegacyFileName;
    if (FileExists(legacy) && AdoptLegacyFile(legacy, path)) {
      Log("DB: DB file created from old shares.db");
      info.adopted = true;
    } else {
      Log("DB: Creating new db file");
      info.created = true;
    }
  }
  // OpenConnection reads the path from this state, so it is set first. With the flag still false,
  // other threads cannot open connections before the tables are ready.
  SetOpenState(path, userId, *userDir, false);

  if (!OpenConnection()) return FailInit("the file cannot be opened");
  for (DatabaseSlot slot : kCreateOrder) {
    DatabaseTable* table = Table(slot);
    if (table && !table->CreateTables(*this)) {
      return FailInit(std::string("creating ") + table->TableName() + " failed");
    }
  }
  for (DatabaseSlot slot : kOpenOrder) {
    DatabaseTable* table = Table(slot);
    if (table && !table->Open(info)) return FailInit(std::string("opening ") + table->TableName() + " failed");
  }

  SetOpenState(path, userId, *userDir, true);
  Log("DB: Database connection initialized");
  return true;
}

bool Database::FailInit(const std::string& reason) {
  Log("DB: Database not initialized: " + reason);
  // Closes every installed table, including those whose CreateTables or Open was never reached, so
  // a table's Close has to cope with that.
  CloseTables();
  SetOpenState("", "", "", false);
  return false;
}

void Database::CloseTables() {
  for (DatabaseSlot slot : kCloseOrder) {
    if (DatabaseTable* table = Table(slot)) table->Close();
  }
}

namespace {

std::string NamesOf(const ThreadSet& threads) {
  std::string names;
  for (const std::shared_ptr<Halcor::Thread>& thread : threads) {
    names += (names.empty() ? "" : ", ") + thread->GetName();
  }
  return names;
}

}  // namespace

bool Database::Close() {
  MutexLock guard(m_openCloseMutex);
  if (IsClosePending()) {
    // The registry is asked again instead of keeping the first set, so "db-" threads started since
    // then count too.
    const ThreadSet running = ThreadRegistry::Instance().FindThreadsMatching("^db-");
    if (!running.empty()) {
      Log("DB: The database's close still waits for " + NamesOf(running));
      return false;
    }
    return FinishClose("now that its workers have ended");
  }
  if (!IsInitialized()) return true;

  ThreadSet workers = ThreadRegistry::Instance().FindThreadsMatching("^db-");
  if (!workers.empty()) {
    Log("DB: Some of the threads are still running - wait for them");
    StopThreads(workers);
    const std::chrono::milliseconds limit = m_closeWait.load();
    if (!WaitThreadsFor(workers, limit)) {
      // The wait covers the whole set; those that ended in time are dropped, so the log and the
      // closer deal only with the rest.
      std::erase_if(workers, [](const auto& thread) { return thread->GetState() == Halcor::Thread::kFinished; });
      Log("DB: " + NamesOf(workers) + " still use the database " + std::to_string(limit.count()) +
          " ms after they were told to stop; it closes once they have ended, and nothing else uses it meanwhile");
      {
        // The path stays set on purpose: a thread that already has a connection on this file keeps
        // getting it from CurrentConnection, while one without gets null.
        MutexLock state(m_stateMutex);
        m_bInitialized = false;
        m_bClosePending = true;
      }
      CompleteCloseAfter(std::move(workers));
      return false;
    }
  }
  return FinishClose("");
}

bool Database::FinishClose(const char* when) {
  // Tables finish before the state is cleared. In a direct close the database still counts as
  // initialized here, so their last statements can run.
  CloseTables();
  SetOpenState("", "", "", false);
  Log(std::string("DB: Database connection closed") + (*when ? " " : "") + when);
  return true;
}

void Database::CompleteCloseAfter(ThreadSet workers) {
  // The name must not begin with "db-", or the searches for workers would find this thread and it
  // would wait for itself. The caller holds the mutex, so m_closer is set before the thread gets
  // past its own guard.
  m_closer = StartThread("database-close", [this, workers] {
    // On a thread of its own: nobody waits for a worker that does not end.
    WaitThreads(workers);
    MutexLock guard(m_openCloseMutex);
    // Another Close may have finished in between, and a new file may even be open by now.
    if (!IsClosePending()) return;
    const ThreadSet running = ThreadRegistry::Instance().FindThreadsMatching("^db-");
    if (running.empty()) {
      FinishClose("now that its workers have ended");
    } else {
      // Workers that appeared meanwhile get a new closer thread, which replaces this one in
      // m_closer.
      CompleteCloseAfter(running);
    }
  });
  if (!m_closer) Log("DB: No thread completes the close; the next close or sign-in does once the workers ended");
}
