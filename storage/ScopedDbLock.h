#pragma once
// Holds the Database lock (shared or exclusive) for one scope and yields this
// thread's connection, which is null while the database is closed (or when
// an exclusive hold is asked for inside this thread's shared one). The lock
// is released on every exit path, exceptions included.
#include <sqlite3.h>

#include "storage/Database.h"

// For the analysis every hold counts as shared: an exclusive one grants that too.
class SCOPED_CAPABILITY ScopedDbLock {
 public:
  ScopedDbLock(Database& database, bool shared) ACQUIRE_SHARED(database.m_lock)
      : m_database(database), m_shared(shared) {
    m_db = database.Lock(shared);
  }
  ~ScopedDbLock() RELEASE() { m_database.Unlock(m_shared); }
  ScopedDbLock(const ScopedDbLock&) = delete;
  ScopedDbLock& operator=(const ScopedDbLock&) = delete;

  sqlite3* Connection() const { return m_db; }

 private:
  Database& m_database;
  bool m_shared;
  sqlite3* m_db = nullptr;
};
