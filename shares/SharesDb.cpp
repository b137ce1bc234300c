/*
 * Creates the tables for shares, albums, grants and file hashes, and writes queued file-hash
 * statements in batches. CreateTables must come first, because it stores the database pointer that
 * flushing and closing rely on. Statements gather through AppendPendingStatement until
 * FlushPendingSql commits them together and passes the affected content to the registered
 * callback. DropDeletedShareTables ends a session: it flushes, drops the tables of removed shares,
 * and clears the queued events and cached albums. Separate mutexes guard the batch, the callbacks
 * and the purge time.
 */
#include "shares/SharesDb.h"


#include "base/Logger.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "shares/FileHashes.h"
#include "shares/FriendPaths.h"
#include "shares/SharesDbSchema.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

// True when the query yields at least one row. A failed query also gives false, so callers cannot
// tell an error from no match.
bool Exists(sqlite3* db, const std::string& query, const std::vector<SQLite3Value>& values) {
  SqlStatement select(db, query, values);
  return select.Step() == SQLITE_ROW;
}

}  // namespace

SharesDb::SharesDb()
    : m_nLastPurge(platform::GetEnv().UnixTime()),
      m_fileTracker(std::make_shared<ProgressTracker>("fromme_file")),
      m_scanTracker(std::make_shared<ProgressTracker>("fromme_scan")) {}

// Waits before any member is destroyed, since the album workers run for this object.
SharesDb::~SharesDb() { WaitForAlbumWorkers(); }

std::string SharesDb::ShareTableName(const std::string& path) { return SqlQuoteIdentifier(path); }

// The prefix becomes part of the name before quoting, so an album called Trip is stored in the
// table album_Trip.
std::string SharesDb::AlbumTableName(const std::string& album) { return SqlQuoteIdentifier("album_" + album); }

// Starts from the folder's own name and appends one component at a time. A share whose folder name
// is Photos, with 2008 and a.jpg inside, gives Photos\2008\a.jpg.
std::string SharesDb::ShareTablePath(const std::string& sharePath, const std::vector<std::string>& inside) {
  std::string path = ShareFolderName(sharePath);
  for (const std::string& component : inside) path = ChildTablePath(path, component);
  return path;
}

std::string SharesDb::ChildTablePath(const std::string& parent, const std::string& name) {
  // Friends' paths separate names with a backslash, whatever the local system uses.
  return parent + "\\" + name;
}

// Only the table name is joined into the text, as a quoted identifier, because SQLite cannot bind
// identifiers. The path stays a bound parameter.
std::string SharesDb::FileRowByPathSql(const std::string& sharePath) {
  return "SELECT id FROM " + ShareTableName(sharePath) + " WHERE path=?1 AND deleted=0 AND type=0 LIMIT 1;";
}

std::int64_t SharesDb::GetLastPurge() const {
  MutexLock guard(m_purgeMutex);
  return m_nLastPurge;
}

bool SharesDb::CreateTables(Database& database) {
  m_pDatabase = &database;
  ScopedTransaction transaction(database, "SHARES: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  // Tables of an older version may refuse an index on columns they do not
  // have yet; the upgrade that follows brings them to the current layout.
  CreateTablesLocked(db);
  // Success is judged by whether the five tables exist, not by the result of the scripts, so a
  // refused index alone does not stop the database from opening.
  for (const char* table : {"FileHashes", "FromMes", "FromMeShares", "FromMeAlbums", "FromMePermissions"}) {
    if (!Exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1;", {std::string(table)})) return false;
  }
  return transaction.Commit();
}

bool SharesDb::CreateTablesLocked(sqlite3* db) {
  if (!db) return false;
  bool ok = true;
  for (const std::string& script :
       {FormatHashTableDdl("FileHashes"), std::string(shares_schema::kFromMes),
        std::string(shares_schema::kFromMeShares), std::string(shares_schema::kFromMeAlbums),
        std::string(shares_schema::kFromMePermissions)}) {
    // A failed script does not end the loop, so the remaining tables are still created.
    if (SQLite3Exec(db, script) != SQLITE_OK) ok = false;
  }
  return ok;
}

// The share id goes into the index names because SQLite index names must be unique within the
// whole database, not just within one table. Share 12 gets IndexFromMePath12, for example. With
// dropFirst the old table goes together with its rows and indexes; without it an existing table
// keeps its columns as they are.
bool SharesDb::CreateShareTable(sqlite3* db, std::int64_t id, const std::string& path, bool dropFirst) {
  const std::string table = ShareTableName(path);
  const std::string number = Int64ToStdString(id);
  std::string script;
  if (dropFirst) script += "DROP TABLE IF EXISTS " + table + ";";
  script += "CREATE TABLE IF NOT EXISTS " + table +
            " (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, path TEXT, name TEXT, parent INTEGER, type INTEGER, "
            "size INTEGER, folders INTEGER DEFAULT 0, files INTEGER DEFAULT 0, modifiedTime INTEGER DEFAULT 0, "
            "checksum TEXT, tag TEXT, deleted INTEGER DEFAULT 0, dateAdded INTEGER DEFAULT 0);"
            "CREATE INDEX IF NOT EXISTS " +
            SqlQuoteIdentifier("IndexFromMeNameParent" + number) + " ON " + table +
            " (name, parent);"
            "CREATE INDEX IF NOT EXISTS " +
            SqlQuoteIdentifier("IndexFromMeParentDeleted" + number) + " ON " + table +
            " (parent, deleted);"
            // Friends ask for files by path.
            "CREATE INDEX IF NOT EXISTS " +
            SqlQuoteIdentifier("IndexFromMePath" + number) + " ON " + table + " (path);";
  return SQLite3Exec(db, script) == SQLITE_OK;
}

// The name column ignores conflicts, so inserting a second item of the same name adds no row and
// raises no error.
bool SharesDb::CreateAlbumTable(sqlite3* db, const std::string& album) {
  return SQLite3Exec(db, "CREATE TABLE IF NOT EXISTS " + AlbumTableName(album) +
                             " (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, path TEXT, "
                             "name TEXT UNIQUE ON CONFLICT IGNORE, size INTEGER, hash TEXT DEFAULT '', "
                             "height INTEGER DEFAULT 0, width INTEGER DEFAULT 0, original INTEGER DEFAULT 1, "
                             "position INTEGER, th_size INTEGER DEFAULT 0, th_modified INTEGER DEFAULT 0, "
                             "modifiedTime INTEGER DEFAULT 0, caption TEXT DEFAULT '', tag TEXT DEFAULT '', "
                             "deleted INTEGER DEFAULT 0, dateAdded INTEGER DEFAULT 0, updated INTEGER DEFAULT 1);") ==
         SQLITE_OK;
}

// Collects the live shares first and creates their tables afterwards. The inner block ends the
// SELECT before that, because SQLite refuses to drop a table while a statement on the same
// connection is still reading.
bool SharesDb::RecreateShareTables(sqlite3* db, bool dropFirst) {
  std::vector<std::pair<std::int64_t, std::string>> shares;
  {
    SqlStatement select(db, "SELECT id, path FROM FromMeShares WHERE deleted=0;");
    if (!select.Ok()) return false;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) shares.emplace_back(select.Int64(0), select.Text(1));
    // Anything but SQLITE_DONE means the list may be incomplete, so no table is touched.
    if (rc != SQLITE_DONE) return false;
  }
  for (const auto& [id, path] : shares) {
    if (!CreateShareTable(db, id, path, dropFirst)) return false;
  }
  return true;
}

bool SharesDb::TableNameTakenIgnoringCase(sqlite3* db, const std::string& name) {
  // Exactly the same name is the item's own table (a share added again).
  return Exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE AND name!=?1;", {name});
}

void SharesDb::AppendPendingStatement(BoundStatement statement, std::vector<HashSizeKey> changed) {
  MutexLock guard(m_batchLock);
  m_pendingBatch.push_back(std::move(statement));
  m_pendingChanged.insert(m_pendingChanged.end(), std::make_move_iterator(changed.begin()),
                          std::make_move_iterator(changed.end()));
}

bool SharesDb::FlushPendingSql() {
  if (!m_pDatabase) return false;
  std::vector<HashSizeKey> changed;
  {
    // The lock is held until the commit has finished, so a thread that appends meanwhile waits and
    // its statement goes into the next batch.
    MutexLock guard(m_batchLock);
    if (m_pendingBatch.empty()) return true;
    std::vector<BoundStatement> batch;
    batch.swap(m_pendingBatch);
    changed.swap(m_pendingChanged);
    ScopedTransaction transaction(*m_pDatabase, "SHARES:: ");
    sqlite3* db = transaction.Connection();
    // SQLite counts changed rows over the connection's lifetime, so the batch's share is the
    // difference: 120 before and 135 after means 15 rows. It joins m_rowsWritten only once the
    // commit succeeds.
    const std::int64_t changesBefore = db ? sqlite3_total_changes64(db) : 0;
    if (!RunBoundStatements(db, batch)) {
      Log("SHARES:: Pending file-hash statements failed and were rolled back");
      return false;
    }
    const std::int64_t changes = sqlite3_total_changes64(db) - changesBefore;
    if (!transaction.Commit()) {
      Log("SHARES:: Pending file-hash statements failed and were rolled back");
      return false;
    }
    m_rowsWritten += changes;
  }
  // Only what was written changes availability; told outside every lock.
  HandChangedHashes(changed);
  return true;
}

void SharesDb::SetFileChecksumFunction(FileChecksumFunction function) {
  MutexLock guard(m_hookMutex);
  m_checksumFunction = std::move(function);
}

void SharesDb::SetChangedHashCallback(ChangedHashCallback callback) {
  MutexLock guard(m_hookMutex);
  m_changedHash = std::move(callback);
}

// Copies the callback under the lock and calls it after releasing it, so a callback that sets a
// new one does not deadlock. The keys of one call all go to the same callback, even if it is
// replaced meanwhile.
void SharesDb::HandChangedHashes(const std::vector<HashSizeKey>& changed) {
  if (changed.empty()) return;
  ChangedHashCallback callback;
  {
    MutexLock guard(m_hookMutex);
    callback = m_changedHash;
  }
  if (!callback) return;
  for (const HashSizeKey& key : changed) callback(key);
}

void SharesDb::DropDeletedShareTables() {
  // A file whose upgrade failed is left exactly as it was.
  if (!m_pDatabase || !m_bOpened.exchange(false)) return;
  // Runs while the tables are still in place, so queued hash writes are not left for the next
  // session.
  FlushPendingSql();
  {
    DbWriteLock lock(*m_pDatabase);
    sqlite3* db = lock.Connection();
    // The paths are gathered first so that the SELECT is finished before the first DROP TABLE.
    std::vector<std::string> deleted;
    {
      SqlStatement select(db, "SELECT path FROM FromMeShares WHERE deleted=1;");
      while (select.Step() == SQLITE_ROW) deleted.push_back(select.Text(0));
    }
    for (const std::string& path : deleted) {
      // The row stays until it is purged; only the file table goes.
      if (SQLite3Exec(db, "DROP TABLE IF EXISTS " + ShareTableName(path) + ";") != SQLITE_OK) {
        // A failed drop is only logged, and the remaining shares are still handled.
        Log("SHARES:: Could not drop the table of a removed share");
      }
    }
  }
  // Events of this user's folders mean nothing to the next one signed in.
  m_changeQueue.Clear();
  PurgeDeletedRows();
  ClearAlbumCache();
  MutexLock guard(m_purgeMutex);
  // Restarts the purge time, so the next session counts from this close.
  m_nLastPurge = platform::GetEnv().UnixTime();
}
