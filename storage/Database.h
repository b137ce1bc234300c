#pragma once
// The signed-in user's SQLite file and the owner of the table objects that
// keep the client's state in it. Every thread gets its own connection on its
// first lock, closed when the thread ends or moves to another file; each
// connection keeps its own prepared statements (SqlStatement). All
// statements run under one re-entrant reader/writer lock, taken only through
// DbReadLock (reads), DbWriteLock and ScopedTransaction (writes).
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "base/RecursiveSharedMutex.h"
#include "base/ThreadRegistry.h"
#include "storage/DatabaseTable.h"

class Database {
 public:
  Database();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the user's database: the file <configDir>/<userId>/<userId>.db,
  // making the user folder (0700) and adopting an older "shares.db" there.
  // False (and closed) when the folder or file cannot be used or a table
  // step fails, and while the close of the previous file waits for its
  // workers (nothing is opened then).
  bool Init(const std::string& configDir, const std::string& userId);
  // Stops the "db-" workers and waits for them at most the close wait, then
  // lets the table objects finish and forgets the file: true. A worker
  // still running then keeps the file open for itself (false, logged with
  // the workers' names): the database counts as closed for everyone else,
  // and the close completes on a thread of its own ("database-close") once
  // they have ended, or at the next Close that finds them gone. Must not be
  // called from a "db-" worker.
  bool Close();
  // How long Close waits for the workers (10 s unless set).
  void SetCloseWait(std::chrono::milliseconds limit) { m_closeWait = limit; }
  // A close waits for workers that did not end in time.
  bool IsClosePending() const;

  // A script under the exclusive lock (DbWriteLock); 0 for an empty one.
  int Exec(const std::string& script);

  std::string GetPath() const;
  // Of the open database; "" while closed.
  std::string GetUserId() const;
  std::string GetUserDir() const;
  bool IsInitialized() const;

  // The object of a table family; each class names its slot as kSlot.
  // Installed by the owner while the database is closed; replaces an earlier one.
  template <class T>
  bool InstallTable(std::unique_ptr<T> table) {
    return InstallTableInSlot(T::kSlot, std::move(table));
  }
  // Null when no object of that type is installed.
  template <class T>
  T* GetTable() const {
    return dynamic_cast<T*>(m_tables[static_cast<std::size_t>(T::kSlot)].get());
  }

  // The name that the user's database file had in earlier releases.
  static constexpr const char* kLegacyFileName = "shares.db";

 private:
  friend class DbReadLock;
  friend class DbWriteLock;
  friend class ScopedTransaction;  // names the lock in its annotations

  // Take the lock and return this thread's connection on the current file,
  // or null while closed (and when an exclusive take is refused inside this
  // thread's shared hold). Every take is followed by exactly one release of
  // the same mode. The guards carry the annotations.
  sqlite3* LockShared() NO_THREAD_SAFETY_ANALYSIS;
  sqlite3* LockExclusive() NO_THREAD_SAFETY_ANALYSIS;
  void UnlockShared() NO_THREAD_SAFETY_ANALYSIS;
  void UnlockExclusive() NO_THREAD_SAFETY_ANALYSIS;
  sqlite3* CurrentConnection();

  bool InstallTableInSlot(DatabaseSlot slot, std::unique_ptr<DatabaseTable> table);
  DatabaseTable* Table(DatabaseSlot slot) const { return m_tables[static_cast<std::size_t>(slot)].get(); }
  sqlite3* OpenConnection();
  bool FailInit(const std::string& reason) REQUIRES(m_openCloseMutex);
  void CloseTables() REQUIRES(m_openCloseMutex);
  // The close that waited for workers: done when they have all ended.
  bool FinishClose(const char* when) REQUIRES(m_openCloseMutex);
  // Starts the thread that completes the close once these workers ended.
  void CompleteCloseAfter(ThreadSet workers) REQUIRES(m_openCloseMutex);
  // Waits for the thread completing a close, or for the workers it waits for.
  void WaitForCloser() EXCLUDES(m_openCloseMutex);
  void SetOpenState(const std::string& path, const std::string& userId, const std::string& userDir, bool initialized);

  RecursiveSharedMutex m_lock;
  Mutex m_openCloseMutex;  // keeps Init and Close apart
  mutable Mutex m_stateMutex;
  std::string m_strPath GUARDED_BY(m_stateMutex);
  std::string m_strUserId GUARDED_BY(m_stateMutex);
  std::string m_strUserDir GUARDED_BY(m_stateMutex);
  bool m_bInitialized GUARDED_BY(m_stateMutex) = false;
  bool m_bClosePending GUARDED_BY(m_stateMutex) = false;
  std::atomic<std::chrono::milliseconds> m_closeWait{std::chrono::seconds(10)};
  // The thread completing a pending close; the destructor waits for it.
  std::shared_ptr<Halcor::Thread> m_closer GUARDED_BY(m_openCloseMutex);
  std::array<std::unique_ptr<DatabaseTable>, static_cast<std::size_t>(DatabaseSlot::kCount)> m_tables;
};
