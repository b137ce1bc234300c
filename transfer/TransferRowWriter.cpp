/*
 * Saves history and queue rows in TransferHistory. Both kinds of write take the same path:
 * UpdatedById tries the row id that the caller's object carries, and when that does not change
 * exactly one row, Upserted writes by name, user and up instead. The id it returns goes back into
 * the object, so the next write can take the short way. LeaveQueue works by name and user alone
 * and touches only rows with up=0.
 */
#include "transfer/TransferRowWriter.h"

#include "transfer/TransferTypes.h"

// A by-id update and its upsert number their shared parameters alike, so one value list serves
// both. For history ?1 to ?7 are shared and the id is ?8; for the queue ?1 to ?10 are shared and
// the id is ?11. Adding a column means moving the id's number too.
TransferRowWriter::TransferRowWriter(sqlite3* db)
    : m_db(db),
      m_historyById(db,
                    "UPDATE TransferHistory SET size=?4, progress=?5, status=?6, type=?7 "
                    "WHERE id=?8 AND name=?1 AND user=?2 AND up=?3;"),
      m_historyUpsert(db,
                      "INSERT INTO TransferHistory (name, user, up, size, progress, status, type) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (name, user, up) DO UPDATE SET "
                      "size=excluded.size, progress=excluded.progress, status=excluded.status, type=excluded.type "
                      "RETURNING id;"),
      m_historyDelete(db, "DELETE FROM TransferHistory WHERE name=?1 AND user=?2 AND up=?3;"),
      // ?10 NULL keeps the stored status; a new row then carries 15 until one is written.
      m_queueById(db,
                  "UPDATE TransferHistory SET dest=?3, size=?4, progress=?5, try_again=?6, priority=?7, position=?8, "
                  "type=?9, status=COALESCE(?10, status) WHERE id=?11 AND name=?1 AND user=?2 AND up=0;"),
      m_queueUpsert(db,
                    "INSERT INTO TransferHistory (name, user, up, dest, size, progress, try_again, priority, position, "
                    "type, status) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?7, ?8, ?9, COALESCE(?10, 15)) "
                    "ON CONFLICT (name, user, up) DO UPDATE SET dest=excluded.dest, size=excluded.size, "
                    "progress=excluded.progress, try_again=excluded.try_again, priority=excluded.priority, "
                    "position=excluded.position, type=excluded.type, status=COALESCE(?10, status) RETURNING id;"),
      m_leaveKeepingRow(db,
                        "UPDATE TransferHistory SET position=-1 WHERE name=?1 AND user=?2 AND up=0 AND position>=0;"),
      m_leaveDeletingRow(db, "DELETE FROM TransferHistory WHERE name=?1 AND user=?2 AND up=0;") {}

bool TransferRowWriter::UpdatedById(SqlStatement& update, std::vector<SQLite3Value>& values, int id) {
  if (id <= 0) return false;
  // The id goes last, as the highest parameter, and is popped again below whatever the outcome, so
  // the caller can pass the same list on to the upsert.
  values.emplace_back(std::int64_t{id});
  // An UPDATE that matches no row still succeeds in SQLite, so the change count is what tells a
  // stale id from a written row.
  const bool updated = update.Rebind(values) && update.Run() && sqlite3_changes(m_db) == 1;
  values.pop_back();
  return updated;
}

int TransferRowWriter::Upserted(SqlStatement& upsert, const std::vector<SQLite3Value>& values) {
  if (!upsert.Rebind(values) || upsert.Step() != SQLITE_ROW) return 0;
  const std::int64_t id = upsert.Int64(0);
  // The id is read before this second step, which leaves the returned row. Only SQLITE_DONE shows
  // that the statement ran to its end; otherwise the id is not reported.
  return upsert.Step() == SQLITE_DONE ? static_cast<int>(id) : 0;
}

bool TransferRowWriter::WriteHistoryRow(TransferHistoryRow& row) {
  const std::int64_t up = row.up;
  if (row.deleted) {
    // The id is forgotten with the row, so a later write of this object goes straight to the
    // upsert.
    row.row_id = 0;
    return m_historyDelete.Rebind({row.name, row.user, up}) && m_historyDelete.Run();
  }
  std::vector<SQLite3Value> values{row.name,     row.user, up, row.size, row.progress, std::int64_t{row.status},
                                   std::int64_t{row.type}};
  if (UpdatedById(m_historyById, values, row.row_id)) return true;
  // A failed upsert leaves 0 here, which also makes the next write skip the update by id.
  row.row_id = Upserted(m_historyUpsert, values);
  return row.row_id > 0;
}

bool TransferRowWriter::WriteQueueEntry(const std::string& user, TransferQueueEntry& entry, const int* status) {
  std::vector<SQLite3Value> values{entry.name,
                                   user,
                                   entry.temp_name,
                                   entry.size,
                                   entry.received,
                                   std::int64_t{entry.active},
                                   std::int64_t{entry.priority},
                                   std::int64_t{entry.position},
                                   std::int64_t{kTransferKindFile},
                                   status ? SQLite3Value{std::int64_t{*status}} : SQLite3Value{nullptr}};
  if (UpdatedById(m_queueById, values, entry.row_id)) return true;
  entry.row_id = Upserted(m_queueUpsert, values);
  return entry.row_id > 0;
}

bool TransferRowWriter::LeaveQueue(const std::string& user, const std::string& name, bool keepRow) {
  // The keeping form marks the row with position -1 and matches only positions from 0 up, so a row
  // already out of the queue is not written again.
  SqlStatement& statement = keepRow ? m_leaveKeepingRow : m_leaveDeletingRow;
  return statement.Rebind({name, user}) && statement.Run();
}
