/*
 * Swaps the connection's cache size in the constructor and puts the old value back in the
 * destructor. The lock objects live only inside those two calls, so the bulk write in between
 * takes its own lock.
 */
#include "storage/ScopedCacheSize.h"

#include <string>

#include "base/Logger.h"
#include "storage/DbReadLock.h"
#include "storage/SQLite3Access.h"
#include "storage/SqlStatement.h"

ScopedCacheSize::ScopedCacheSize(Database& database, std::int64_t kibibytes) : m_database(database) {
  DbReadLock lock(database);
  sqlite3* db = lock.Connection();
  if (!db) return;
  {
    // The inner scope ends this read before the size is changed.
    SqlStatement read(db, "PRAGMA cache_size;");
    if (read.Step() != SQLITE_ROW) {
      Log("SQLITE: The page cache's size could not be read; it stays as it is");
      return;
    }
    m_previous = read.Int64(0);
  }
  // A negative value means KiB, so 65536 is sent as -65536, a 64 MiB limit.
  m_widened = SQLite3Exec(db, "PRAGMA cache_size=" + std::to_string(-kibibytes) + ";") == SQLITE_OK;
  if (!m_widened) Log("SQLITE: The page cache could not be made larger; it stays as it is");
}

ScopedCacheSize::~ScopedCacheSize() {
  if (!m_widened) return;
  DbReadLock lock(m_database);
  sqlite3* db = lock.Connection();
  // A connection closed or replaced meanwhile is a new one, of the default size.
  if (!db) return;
  if (SQLite3Exec(db, "PRAGMA cache_size=" + std::to_string(m_previous) + ";") != SQLITE_OK) {
    Log("SQLITE: The page cache could not be given its size back");
  }
}
