#pragma once
// The history of downloads and uploads in the TransferHistory table of the
// user's database, owned by the Database.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/TransferHistoryTable.h"
#include "transfer/TransferHistoryRow.h"

class TransferHistoryDb : public TransferHistoryTable {
 public:
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS TransferHistory (   id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,   name TEXT,    "
      "user TEXT,    dest TEXT,    up INTEGER,    size INTEGER,    progress INTEGER,    status INTEGER,    try_again "
      "INTEGER DEFAULT 0,    priority INTEGER DEFAULT 0,    position INTEGER DEFAULT -1,   type INTEGER DEFAULT 2,   "
      "UNIQUE (name,user,up) ON CONFLICT REPLACE);";

  TransferHistoryDb() = default;

  const char* TableName() const override { return "TransferHistory"; }
  bool CreateTables(Database& database) override { return CreateTable(database); }
  bool Open(const DatabaseOpenInfo& info) override { return Open(); }

  // Remembers the Database and creates the table.
  bool CreateTable(Database& database);
  // Brings the table to its current schema version.
  bool Open();

  std::vector<std::pair<std::int64_t, std::string>> GetTopUploads(int type, int limit) override;
  // The rows of one direction, ordered by name then user: only the user's
  // when user is not empty (exact case), only that type when type is not 0.
  std::vector<TransferHistoryRow> GetEntries(bool upload, int type, const std::string& user);

 private:
  std::atomic<Database*> m_pDatabase{nullptr};  // set once the table is created; read on every thread
};
