#pragma once
// Holds the Database lock shared for one scope and yields this thread's
// connection, which is null while the database is closed. For statements
// that only read: readers run side by side and hold back only the writers.
// The lock is released on every exit path, exceptions included.
#include <sqlite3.h>

#include "storage/Database.h"

class SCOPED_CAPABILITY DbReadLock {
 public:
  explicit DbReadLock(Database& database) ACQUIRE_SHARED(database.m_lock) : m_database(database) {
    m_db = database.LockShared();
  }
  ~DbReadLock() RELEASE() { m_database.UnlockShared(); }
  DbReadLock(const DbReadLock&) = delete;
  DbReadLock& operator=(const DbReadLock&) = delete;

  sqlite3* Connection() const { return m_db; }

 private:
  Database& m_database;
  sqlite3* m_db = nullptr;
};
