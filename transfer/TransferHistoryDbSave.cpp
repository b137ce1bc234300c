// Writing the history and the queue back to the table: one transaction per
// save, rows updated in place so that their ids stay.
#include <unordered_map>

#include "base/Logger.h"
#include "platform/Env.h"
#include "storage/Database.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferTypes.h"

namespace {

// One key for a friend's file; no user id or name holds a NUL.
std::string UserAndName(const std::string& user, const std::string& name) {
  std::string key;
  key.reserve(user.size() + 1 + name.size());
  key.append(user).push_back('\0');
  key.append(name);
  return key;
}

std::vector<SQLite3Value> WithId(std::vector<SQLite3Value> values, int id) {
  values.emplace_back(std::int64_t{id});
  return values;
}

// An update by the id known for the row. False when that id names no row
// (deleted meanwhile): the caller falls back to the upsert.
bool UpdatedById(sqlite3* db, const std::string& sql, const std::vector<SQLite3Value>& values) {
  SqlStatement update(db, sql, values);
  return update.Run() && sqlite3_changes(db) == 1;
}

// The id of the row an upsert wrote; 0 when it failed.
int Upserted(sqlite3* db, const std::string& sql, const std::vector<SQLite3Value>& values) {
  SqlStatement upsert(db, sql, values);
  if (upsert.Step() != SQLITE_ROW) return 0;
  const std::int64_t id = upsert.Int64(0);
  return upsert.Step() == SQLITE_DONE ? static_cast<int>(id) : 0;
}

}  // namespace

bool TransferHistoryDb::WriteHistoryRow(sqlite3* db, TransferHistoryRow& row) {
  const std::int64_t up = row.up;
  if (row.deleted) {
    SqlStatement erase(db, "DELETE FROM TransferHistory WHERE name=?1 AND user=?2 AND up=?3;", {row.name, row.user, up});
    row.row_id = 0;
    return erase.Run();
  }
  const std::vector<SQLite3Value> values{row.name,     row.user, up, row.size, row.progress, std::int64_t{row.status},
                                         std::int64_t{row.type}};
  if (row.row_id > 0 &&
      UpdatedById(db,
                  "UPDATE TransferHistory SET size=?4, progress=?5, status=?6, type=?7 "
                  "WHERE id=?8 AND name=?1 AND user=?2 AND up=?3;",
                  WithId(values, row.row_id))) {
    return true;
  }
  row.row_id = Upserted(db,
                        "INSERT INTO TransferHistory (name, user, up, size, progress, status, type) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (name, user, up) DO UPDATE SET "
                        "size=excluded.size, progress=excluded.progress, status=excluded.status, type=excluded.type "
                        "RETURNING id;",
                        values);
  return row.row_id > 0;
}

bool TransferHistoryDb::WriteQueueEntry(sqlite3* db, const std::string& user, TransferQueueEntry& entry,
                                        const int* status) {
  // ?10 NULL keeps the stored status; a new row then carries 15 until one is written.
  const std::vector<SQLite3Value> values{entry.name,
                                         user,
                                         entry.temp_name,
                                         entry.size,
                                         entry.received,
                                         std::int64_t{entry.active},
                                         std::int64_t{entry.priority},
                                         std::int64_t{entry.position},
                                         std::int64_t{kTransferKindFile},
                                         status ? SQLite3Value{std::int64_t{*status}} : SQLite3Value{nullptr}};
  if (entry.row_id > 0 &&
      UpdatedById(db,
                  "UPDATE TransferHistory SET dest=?3, size=?4, progress=?5, try_again=?6, priority=?7, position=?8, "
                  "type=?9, status=COALESCE(?10, status) WHERE id=?11 AND name=?1 AND user=?2 AND up=0;",
                  WithId(values, entry.row_id))) {
    return true;
  }
  entry.row_id = Upserted(
      db,
      "INSERT INTO TransferHistory (name, user, up, dest, size, progress, try_again, priority, position, type, "
      "status) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?7, ?8, ?9, COALESCE(?10, 15)) ON CONFLICT (name, user, up) "
      "DO UPDATE SET dest=excluded.dest, size=excluded.size, progress=excluded.progress, try_again=excluded.try_again, "
      "priority=excluded.priority, position=excluded.position, type=excluded.type, status=COALESCE(?10, status) "
      "RETURNING id;",
      values);
  return entry.row_id > 0;
}

bool TransferHistoryDb::LeaveQueue(sqlite3* db, const std::string& user, const std::string& name, bool keepRow) {
  SqlStatement statement(db,
                         keepRow ? "UPDATE TransferHistory SET position=-1 WHERE name=?1 AND user=?2 AND up=0 "
                                   "AND position>=0;"
                                 : "DELETE FROM TransferHistory WHERE name=?1 AND user=?2 AND up=0;",
                         {name, user});
  return statement.Run();
}

bool TransferHistoryDb::Save() {
  MutexLock saving(m_saveMutex);
  Database* database = m_pDatabase.load();
  if (!database) return false;
  Log("Saving download history.");
  Log("Saving upload history.");
  TransferQueue::SaveSnapshot snapshot = m_queue.TakeSaveSnapshot();

  // A changed row of a queued file is written with its entry, in one
  // statement: the entry's row status is that row's.
  std::unordered_map<std::string, std::size_t> changedRows;
  changedRows.reserve(snapshot.downloads.size());
  for (std::size_t i = 0; i < snapshot.downloads.size(); ++i) {
    const TransferHistoryRow& row = snapshot.downloads[i];
    if (!row.deleted && row.type == kTransferKindFile) changedRows.emplace(UserAndName(row.user, row.name), i);
  }
  std::vector<bool> withEntry(snapshot.downloads.size(), false);
  std::vector<std::vector<TransferHistoryRow*>> rowOf(snapshot.queues.size());
  for (std::size_t q = 0; q < snapshot.queues.size(); ++q) {
    const TransferQueue::FileQueue& queue = snapshot.queues[q];
    rowOf[q].resize(queue.entries.size(), nullptr);
    if (changedRows.empty()) continue;
    for (std::size_t e = 0; e < queue.entries.size(); ++e) {
      const auto found = changedRows.find(UserAndName(queue.user, queue.entries[e].name));
      if (found == changedRows.end()) continue;
      withEntry[found->second] = true;
      rowOf[q][e] = &snapshot.downloads[found->second];
    }
  }

  bool ok = false;
  {
    ScopedTransaction transaction(*database, "TRANSFERHISTORY: ");
    sqlite3* db = transaction.Connection();
    ok = db != nullptr;
    for (const auto& [user, name] : snapshot.departed) {
      // A file removed from the history as well leaves no row behind.
      TransferHistoryRow kept;
      ok = ok && LeaveQueue(db, user, name, m_history.Find(0, name, user, kept));
    }
    for (std::size_t i = 0; i < snapshot.downloads.size(); ++i) {
      if (!withEntry[i]) ok = ok && WriteHistoryRow(db, snapshot.downloads[i]);
    }
    for (TransferHistoryRow& row : snapshot.uploads) ok = ok && WriteHistoryRow(db, row);
    for (std::size_t q = 0; q < snapshot.queues.size(); ++q) {
      TransferQueue::FileQueue& queue = snapshot.queues[q];
      for (std::size_t e = 0; e < queue.entries.size() && ok; ++e) {
        TransferHistoryRow* row = rowOf[q][e];
        ok = WriteQueueEntry(db, queue.user, queue.entries[e], row ? &row->status : nullptr);
        if (row) row->row_id = queue.entries[e].row_id;
      }
    }
    ok = ok && transaction.Commit();
  }
  if (!ok) {
    Log("TRANSFERHISTORY: The transfers could not be saved; the table keeps the last save, and the next save "
        "writes these changes");
    m_queue.SaveFailed(snapshot);
    return false;
  }
  m_queue.SaveDone(snapshot);
  const std::int64_t now = platform::GetEnv().UnixTime();
  m_history.DropExpired(0, now);
  m_history.DropExpired(1, now);
  return true;
}
