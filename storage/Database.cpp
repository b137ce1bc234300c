#include "storage/Database.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/Logger.h"
#include "base/ThreadRegistry.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"
#include "storage/SQLite3Access.h"

namespace {

constexpr const char* kConnectionSetup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

// This thread's connection and the file it is on; closed when the thread ends.
struct ThreadConnection {
  sqlite3* db = nullptr;
  std::string path;

  ~ThreadConnection() { Reset(); }
  void Reset() {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    path.clear();
  }
};
thread_local ThreadConnection t_connection;

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

constexpr DatabaseSlot kCreateOrder[] = {DatabaseSlot::kSettings, DatabaseSlot::kShares, DatabaseSlot::kContacts,
                                         DatabaseSlot::kBrowse, DatabaseSlot::kTransferHistory};
constexpr DatabaseSlot kOpenOrder[] = {DatabaseSlot::kSettings, DatabaseSlot::kContacts, DatabaseSlot::kShares,
                                       DatabaseSlot::kBrowse, DatabaseSlot::kTransferHistory};
constexpr DatabaseSlot kCloseOrder[] = {DatabaseSlot::kShares, DatabaseSlot::kContacts, DatabaseSlot::kBrowse,
                                        DatabaseSlot::kSettings, DatabaseSlot::kTransferHistory};

}  // namespace

Database::Database(AppSettings& settings) : m_settings(settings) {
  m_tables[static_cast<std::size_t>(DatabaseSlot::kSettings)] = std::make_unique<SettingsStore>(settings);
}

Database::~Database() {
  Close();
  for (DatabaseSlot slot : kCloseOrder) m_tables[static_cast<std::size_t>(slot)].reset();
}

SettingsStore& Database::GetSettings() { return *GetTable<SettingsStore>(); }

void Database::InstallTableInSlot(DatabaseSlot slot, std::unique_ptr<DatabaseTable> table) {
  std::lock_guard<std::mutex> guard(m_openCloseMutex);
  // The settings store is the Database's own: the rest of the settings depend on it.
  if (slot == DatabaseSlot::kSettings || slot >= DatabaseSlot::kCount || IsInitialized()) {
    Log("DB: Table object not installed");
    return;
  }
  m_tables[static_cast<std::size_t>(slot)] = std::move(table);
}

std::string Database::GetPath() const {
  std::lock_guard<std::mutex> guard(m_pathMutex);
  return m_strPath;
}

void Database::SetPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_pathMutex);
  m_strPath = path;
}

bool Database::IsInitialized() const {
  std::lock_guard<std::mutex> guard(m_initializedMutex);
  return m_bInitialized;
}

void Database::SetInitialized(bool initialized) {
  std::lock_guard<std::mutex> guard(m_initializedMutex);
  m_bInitialized = initialized;
}

sqlite3* Database::GetStatementConnection() const {
  std::lock_guard<std::mutex> guard(m_statementMutex);
  return m_pStatementDb;
}

sqlite3* Database::OpenFile(const std::string& path, bool shared) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | (shared ? SQLITE_OPEN_FULLMUTEX : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Log("DB: Couldn't open DB file " + path);
    if (db) sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_handler(db, BusyHandler, nullptr);
  SQLite3Exec(db, kConnectionSetup);
  return db;
}

sqlite3* Database::OpenConnection() {
  std::string path = GetPath();
  if (path.empty()) return nullptr;
  sqlite3* db = OpenFile(path, false);
  if (t_connection.db != db) t_connection.Reset();
  t_connection.db = db;
  t_connection.path = db ? path : std::string();
  return db;
}

sqlite3* Database::Lock(bool shared) {
  if (shared) {
    m_lock.LockShared();
  } else if (!m_lock.LockExclusive()) {
    Log("DB: Exclusive lock refused: this thread holds the lock shared");
    return nullptr;
  }
  if (t_connection.db && !t_connection.path.empty() && t_connection.path == GetPath()) return t_connection.db;
  if (IsInitialized()) {
    Log("DB: Create DB connection during Lock");
    return OpenConnection();
  }
  t_connection.Reset();
  Log("DB: DB is not initialized during query execution");
  return nullptr;
}

void Database::Unlock(bool shared) {
  if (shared) {
    m_lock.UnlockShared();
  } else {
    m_lock.UnlockExclusive();
  }
}

int Database::Exec(const std::string& script) {
  if (script.empty()) return 0;
  sqlite3* db = Lock(false);
  int rc = SQLite3Exec(db, script);
  Unlock(false);
  return rc;
}

bool Database::Init() {
  Close();
  std::lock_guard<std::mutex> guard(m_openCloseMutex);

  std::string userDir = GetSettings().GetUserDir();
  if (userDir.empty()) {
    Log("DB: Config path is not set!");
    return false;
  }
  std::string userId = m_settings.GetUserId();
  if (userId.empty()) {
    Log("DB: UserID is not set!");
    return false;
  }
  if (!AppSettings::IsUsableUserId(userId)) {
    Log("DB: UserID cannot name a file");
    return false;
  }

  std::string path = userDir + "/" + userId + ".db";
  SetPath(path);

  DatabaseOpenInfo info;
  if (!FileExists(path)) {
    std::string legacy = userDir + "/" + kLegacyFileName;
    if (FileExists(legacy) && std::rename(legacy.c_str(), path.c_str()) == 0) {
      Log("DB: DB file created from old shares.db");
      info.adopted = true;
    } else {
      Log("DB: Creating new db file");
      info.created = true;
    }
  }

  if (!OpenConnection()) return FailInit("the file cannot be opened");
  {
    sqlite3* shared = OpenFile(path, true);
    if (!shared) return FailInit("the file cannot be opened");
    std::lock_guard<std::mutex> statementGuard(m_statementMutex);
    m_pStatementDb = shared;
  }

  for (DatabaseSlot slot : kCreateOrder) {
    DatabaseTable* table = Table(slot);
    if (table && !table->CreateTables(*this)) return FailInit(std::string("creating ") + table->TableName() + " failed");
  }
  for (DatabaseSlot slot : kOpenOrder) {
    DatabaseTable* table = Table(slot);
    if (table && !table->Open(info)) return FailInit(std::string("opening ") + table->TableName() + " failed");
  }

  SetInitialized(true);
  Log("DB: Database connection initialized");
  return true;
}

bool Database::FailInit(const std::string& reason) {
  Log("DB: Database not initialized: " + reason);
  CloseTables();
  CloseStatementConnection();
  SetPath("");
  return false;
}

void Database::CloseTables() {
  for (DatabaseSlot slot : kCloseOrder) {
    if (DatabaseTable* table = Table(slot)) table->Close();
  }
}

void Database::CloseStatementConnection() {
  // Exclusive, so no thread is between binding and resetting a shared statement.
  m_lock.LockExclusive();
  sqlite3* db = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_statementMutex);
    std::swap(db, m_pStatementDb);
  }
  if (db) sqlite3_close_v2(db);
  m_lock.UnlockExclusive();
}

void Database::Close() {
  std::lock_guard<std::mutex> guard(m_openCloseMutex);
  if (!IsInitialized()) return;

  ThreadSet workers = ThreadRegistry::Instance().FindThreadsMatching("^db-");
  if (!workers.empty()) {
    Log("DB: Some of the threads are still running - wait for them");
    StopThreads(workers);
    WaitThreads(workers);
  }

  CloseTables();
  CloseStatementConnection();
  SetInitialized(false);
  SetPath("");
  Log("DB: Database connection closed");
}
