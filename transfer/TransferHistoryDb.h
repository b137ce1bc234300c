#pragma once
// The transfer history and the download queue in the TransferHistory table
// of the user's database; the Database owns this object. The rows live in
// memory (TransferHistory, TransferQueue); this object reads the table into
// them when a user's database opens and writes back what changed.
//
// Open brings the table to its schema version: a database without one
// imports the files of earlier releases first (TransferLegacyFiles), in the
// upgrade's transaction, and the history files are renamed ".bak" once it
// is committed. Load reads every row with the Database lock held shared,
// lets it go, and only then fills the queue and the history, so the queue's
// mutex is never taken under the Database lock. Save takes what changed
// under the queue's mutex (a moment where queue and history agree), lets it
// go and writes it all in one transaction: a crash in the middle leaves the
// previous save whole. Rows are updated in place (TransferRowWriter), never
// replaced, so their ids stay. One save at a time.
//
// Lock order: the save mutex, then the queue's mutex (with the history's
// locks inside it), released before the Database lock is taken.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "platform/Mutex.h"
#include "storage/TransferHistoryTable.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferQueueEntry.h"

class TransferHistory;
class TransferQueue;

class TransferHistoryDb : public TransferHistoryTable {
 public:
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS TransferHistory (   id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,   name TEXT,    "
      "user TEXT,    dest TEXT,    up INTEGER,    size INTEGER,    progress INTEGER,    status INTEGER,    try_again "
      "INTEGER DEFAULT 0,    priority INTEGER DEFAULT 0,    position INTEGER DEFAULT -1,   type INTEGER DEFAULT 2,   "
      "UNIQUE (name,user,up) ON CONFLICT REPLACE);";
  // The files of earlier releases in the user's folder.
  static constexpr const char* kDownloadHistoryFile = "downloadhistory.dat";
  static constexpr const char* kUploadHistoryFile = "uploadhistory.dat";
  static constexpr const char* kTransferListFile = "transfers.dat";
  // A larger one is no file of theirs; it is left where it is.
  static constexpr std::uintmax_t kMaxLegacyFileSize = 64 * 1024 * 1024;

  // The memory that Open fills and Save writes from; both outlive this object.
  TransferHistoryDb(TransferQueue& queue, TransferHistory& history);

  const char* TableName() const override { return "TransferHistory"; }
  bool CreateTables(Database& database) override { return CreateTable(database); }
  bool Open(const DatabaseOpenInfo& info) override { return Open(info.userDir); }
  // What changed since the last save is written before the file closes (a
  // new session reopens the database without a sign-out).
  void Close() override { Save(); }

  // Remembers the Database and creates the table.
  bool CreateTable(Database& database);
  // Empties the history, brings the table to its version (importing the
  // files of earlier releases from userDir at version 0) and loads it.
  bool Open(const std::string& userDir);
  // Queue rows into the queue, every row into the history (as stored).
  bool Load();
  // Writes the changed history rows and every file entry of the queue; false
  // (logged, everything kept to be written by the next save) when it failed.
  bool Save() EXCLUDES(m_saveMutex);

  std::vector<std::pair<std::int64_t, std::string>> GetTopUploads(int type, int limit) override;

 private:
  // The upgrade step of version 0; the files to rename once it is committed.
  bool ImportLegacyFiles(sqlite3* db, const std::string& userDir, std::vector<std::string>& imported);
  bool ImportLegacyHistoryFile(sqlite3* db, const std::string& path, bool upload, bool& read);
  bool ImportLegacyTransfers(sqlite3* db, const std::string& path);

  TransferQueue& m_queue;
  TransferHistory& m_history;
  std::atomic<Database*> m_pDatabase{nullptr};  // set once the table is created; read on every thread
  Mutex m_saveMutex;
};
