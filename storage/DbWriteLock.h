#pragma once
// Holds the Database lock exclusively for one scope and yields this thread's
// connection, which is null while the database is closed and when this
// thread holds the lock shared already (an upgrade could deadlock two
// readers, so it is refused). For every statement that writes. The lock is
// released on every exit path, exceptions included.
#include <sqlite3.h>

#include "storage/Database.h"

class SCOPED_CAPABILITY DbWriteLock {
 public:
  explicit DbWriteLock(Database& database) ACQUIRE(database.m_lock) : m_database(database) {
    m_db = database.LockExclusive();
  }
  ~DbWriteLock() RELEASE() { m_database.UnlockExclusive(); }
  DbWriteLock(const DbWriteLock&) = delete;
  DbWriteLock& operator=(const DbWriteLock&) = delete;

  sqlite3* Connection() const { return m_db; }

 private:
  Database& m_database;
  sqlite3* m_db = nullptr;
};
