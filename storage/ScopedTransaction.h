#pragma once
// One all-or-nothing unit of work on this thread's connection under the
// exclusive Database lock. It is a savepoint, so units nest (an upgrade step
// inside the whole upgrade); one that is not committed is rolled back when it
// goes out of scope, whatever the exit path.
#include <sqlite3.h>

#include <string>

#include "storage/DbWriteLock.h"

// For the analysis it holds the lock exclusively, as its DbWriteLock does.
class SCOPED_CAPABILITY ScopedTransaction {
 public:
  // logPrefix names the component in the failure lines, e.g. "SHARES: ".
  ScopedTransaction(Database& database, std::string logPrefix) ACQUIRE(database.m_lock);
  ~ScopedTransaction() RELEASE();
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;

  // Null when the database is closed or the savepoint could not be opened.
  sqlite3* Connection() const { return m_begun ? m_lock.Connection() : nullptr; }
  bool Commit();

 private:
  DbWriteLock m_lock;
  std::string m_strLogPrefix;
  std::string m_strName;
  bool m_begun = false;
  bool m_done = false;
};
