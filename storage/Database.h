#pragma once
// The signed-in user's SQLite file and the owner of the table objects that
// keep the client's state in it. Every thread gets its own connection on its
// first Lock, closed when the thread ends; all statements run under one
// re-entrant reader/writer lock. Statements that the table objects prepare
// once and share between threads live on a connection that the Database
// itself owns from Init to Close.
#include <sqlite3.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "base/RecursiveSharedMutex.h"
#include "storage/DatabaseTable.h"

class AppSettings;
class SettingsStore;

class Database {
 public:
  explicit Database(AppSettings& settings);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the database of the user currently set in the settings: the file
  // <user folder>/<user id>.db, adopting an older "shares.db" there. False
  // (and closed) when the file cannot be opened or a table step fails.
  bool Init();
  // Stops and waits for the "db-" workers, lets the table objects finish,
  // forgets the file. Must not be called from a "db-" worker.
  void Close();

  // Takes the lock shared (true) or exclusively (false) and returns this
  // thread's connection on the current file, or null while closed. Every
  // Lock is followed by exactly one Unlock with the same flag, whatever it returned.
  sqlite3* Lock(bool shared);
  void Unlock(bool shared);
  // A script under the exclusive lock; 0 for an empty one.
  int Exec(const std::string& script);

  // For statements prepared once and used from every thread (each use under
  // the Database lock and the statement's own mutex). Null while closed.
  sqlite3* GetStatementConnection() const;

  std::string GetPath() const;
  void SetPath(const std::string& path);
  bool IsInitialized() const;
  void SetInitialized(bool initialized);

  AppSettings& GetAppSettings() { return m_settings; }
  SettingsStore& GetSettings();

  // The object of a table family; each class names its slot as kSlot.
  // Installed while the database is closed; replaces an earlier one.
  template <class T>
  void InstallTable(std::unique_ptr<T> table) {
    InstallTableInSlot(T::kSlot, std::move(table));
  }
  // Null when no object of that type is installed.
  template <class T>
  T* GetTable() const {
    return dynamic_cast<T*>(m_tables[static_cast<std::size_t>(T::kSlot)].get());
  }

  // The name that the user's database file has in the user folder.
  static constexpr const char* kLegacyFileName = "shares.db";

 private:
  void InstallTableInSlot(DatabaseSlot slot, std::unique_ptr<DatabaseTable> table);
  DatabaseTable* Table(DatabaseSlot slot) const { return m_tables[static_cast<std::size_t>(slot)].get(); }
  sqlite3* OpenConnection();
  static sqlite3* OpenFile(const std::string& path, bool shared);
  bool FailInit(const std::string& reason);
  void CloseTables();
  void CloseStatementConnection();

  AppSettings& m_settings;
  RecursiveSharedMutex m_lock;
  std::mutex m_openCloseMutex;  // keeps Init and Close apart
  mutable std::mutex m_pathMutex;
  std::string m_strPath;
  mutable std::mutex m_initializedMutex;
  bool m_bInitialized = false;
  mutable std::mutex m_statementMutex;
  sqlite3* m_pStatementDb = nullptr;
  std::array<std::unique_ptr<DatabaseTable>, static_cast<std::size_t>(DatabaseSlot::kCount)> m_tables;
};
