#pragma once
// Writes rows of the TransferHistory table on one connection, inside the
// caller's transaction, each statement prepared once for the whole batch.
// A row is updated by the id known for it, else upserted on (name, user,
// up): never inserted over an existing row, which the table's ON CONFLICT
// REPLACE would delete and give a new id.
#include <sqlite3.h>

#include <string>

#include "storage/SqlStatement.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferQueueEntry.h"

class TransferRowWriter {
 public:
  explicit TransferRowWriter(sqlite3* db);
  TransferRowWriter(const TransferRowWriter&) = delete;
  TransferRowWriter& operator=(const TransferRowWriter&) = delete;

  // A history row, or its deletion when it was removed; the row's id is kept in it.
  bool WriteHistoryRow(TransferHistoryRow& row);
  // A queue row of the user's file; status is written only when given (a
  // new row without one carries 15 until a status is written).
  bool WriteQueueEntry(const std::string& user, TransferQueueEntry& entry, const int* status);
  // A file that left the queue: its row stays as history, or goes when the
  // history no longer holds it.
  bool LeaveQueue(const std::string& user, const std::string& name, bool keepRow);

 private:
  // The update by id (bound after values); false when there is no id or it
  // names no row (deleted meanwhile).
  bool UpdatedById(SqlStatement& update, std::vector<SQLite3Value>& values, int id);
  // The id the upsert wrote; 0 when it failed.
  static int Upserted(SqlStatement& upsert, const std::vector<SQLite3Value>& values);

  sqlite3* m_db;
  SqlStatement m_historyById;
  SqlStatement m_historyUpsert;
  SqlStatement m_historyDelete;
  SqlStatement m_queueById;
  SqlStatement m_queueUpsert;
  SqlStatement m_leaveKeepingRow;
  SqlStatement m_leaveDeletingRow;
};
