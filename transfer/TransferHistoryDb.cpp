#include "transfer/TransferHistoryDb.h"

#include <algorithm>
#include <filesystem>

#include "base/Logger.h"
#include "settings/SettingsStore.h"
#include "settings/UserSettingsKeys.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SQLite3Access.h"
#include "storage/SchemaUpgrade.h"
#include "storage/SqlStatement.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferTypes.h"

namespace {

// Queue entries made and added at a time by a load.
constexpr std::size_t kLoadBatch = 256;

}  // namespace

TransferHistoryDb::TransferHistoryDb(TransferQueue& queue, TransferHistory& history)
    : m_queue(queue), m_history(history) {}

bool TransferHistoryDb::CreateTable(Database& database) {
  m_pDatabase = &database;
  return database.Exec(kCreateTable) == SQLITE_OK;
}

bool TransferHistoryDb::Open(const std::string& userDir) {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  SettingsStore* settings = database->GetTable<SettingsStore>();
  if (!settings) {
    Log("TRANSFERHISTORY: No settings store to keep the version in");
    return false;
  }
  m_history.Clear();
  std::vector<std::string> imported;
  SchemaUpgrade upgrade;
  upgrade.logPrefix = "TRANSFERHISTORY: ";
  upgrade.name = "TransfersHistory DB";
  upgrade.versionKey = UserSettingsKeys::kTransferHistoryVersion;
  upgrade.currentVersion = UserSettingsKeys::kCurrentTransferHistoryVersion;
  upgrade.steps.push_back(
      {0, 0, "", [&](sqlite3* db) { return ImportLegacyFiles(db, userDir, imported); }});
  if (RunSchemaUpgrade(*database, *settings, upgrade) == SchemaUpgradeResult::kFailed) {
    // The version stays, so the next open imports again; this session still
    // gets the queue and the history the table holds.
    Log("TRANSFERHISTORY: The import of the earlier releases' files failed; it is tried again at the next open, "
        "and what the table holds is loaded");
    return Load();
  }
  // Only now that the rows are committed: a failed upgrade reads the files again next time.
  for (const std::string& path : imported) {
    std::error_code error;
    std::filesystem::rename(path, path + ".bak", error);
    if (error) Log("TRANSFERHISTORY: Cannot rename the imported file " + path + ": " + error.message());
  }
  return Load();
}

bool TransferHistoryDb::Load() {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  // A queue row: its row, and what only the queue keeps of it.
  struct Wanted {
    std::size_t row;
    int active;
    int priority;
  };
  // Where a row goes: downloads first, then by priority (the highest
  // first) and position, as the queue takes them; rows that tie keep the
  // table's order. Sorted here rather than by the statement: SQLite's sort
  // of every row costs more than the read itself.
  struct Place {
    std::int64_t up;
    std::int64_t priority;
    std::int64_t position;
    std::int64_t active;
    std::size_t row;
  };
  std::vector<TransferHistoryRow> inTableOrder;
  std::vector<Place> places;
  {
    DbReadLock lock(*database);
    if (!lock.Connection()) return false;
    SqlStatement select(lock.Connection(),
                        "SELECT id, name, user, up, size, progress, status, type, position, try_again, priority "
                        "FROM TransferHistory;");
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      TransferHistoryRow& row = inTableOrder.emplace_back();
      row.row_id = static_cast<int>(select.Int64(0));
      row.name = select.Text(1);
      row.user = select.Text(2);
      row.up = select.Int64(3) == 1 ? 1 : 0;
      row.size = select.Int64(4);
      row.progress = select.Int64(5);
      row.status = static_cast<int>(select.Int64(6));
      row.type = static_cast<int>(select.Int64(7));
      places.push_back(
          Place{select.Int64(3), select.Int64(10), select.Int64(8), select.Int64(9), inTableOrder.size() - 1});
    }
    if (rc != SQLITE_DONE) {
      Log("TRANSFERHISTORY: The history could not be read (" + std::to_string(rc) + ")");
      return false;
    }
  }
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    if (a.up != b.up) return a.up < b.up;
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.position < b.position;
  });
  std::vector<TransferHistoryRow> rows;
  std::vector<Wanted> wanted;
  rows.reserve(inTableOrder.size());
  for (const Place& place : places) {
    TransferHistoryRow& row = rows.emplace_back(std::move(inTableOrder[place.row]));
    if (row.up != 0 || place.position < 0) continue;
    const int active = static_cast<int>(place.active);
    if (active == 1 && row.status == kTransferInternalError) row.status = kTransferQueued;
    wanted.push_back(Wanted{rows.size() - 1, active, static_cast<int>(place.priority)});
  }
  inTableOrder.clear();
  // The Database lock is let go: the queue's mutex is never taken under it.
  // The entries go to the queue in batches, one hold of its mutex each,
  // short enough for the pages' reads and in memory that stays in the cache.
  // They point at the rows' users: the rows go to the history after them.
  std::vector<TransferQueue::StoredEntry> batch;
  batch.reserve(std::min(wanted.size(), kLoadBatch));
  std::size_t queued = 0;
  auto addBatch = [&] {
    m_queue.AddStored(batch);
    queued += batch.size();
    batch.clear();
  };
  for (const Wanted& want : wanted) {
    const TransferHistoryRow& row = rows[want.row];
    const int kind = row.type;
    if (row.user.empty() || (kind != kTransferKindFile && kind != kTransferKindAlbumItem)) continue;
    TransferQueue::StoredEntry& stored = batch.emplace_back();
    stored.user = row.user;
    stored.kind = kind;
    // The partial file is always the name's own: no stored text can make
    // the queue write or delete another file.
    TransferQueueEntry& entry = stored.entry;
    if (kind == kTransferKindAlbumItem) {
      entry.name = row.name;
    } else {
      entry = TransferQueueEntry(row.name, 0, 0);
    }
    entry.size = row.size;
    entry.received = row.progress;
    entry.row_id = row.row_id;
    entry.active = want.active;
    entry.priority = want.priority;
    if (batch.size() == kLoadBatch) addBatch();
  }
  addBatch();
  const std::size_t read = rows.size();
  m_history.SetStored(std::move(rows));
  Log("TRANSFERHISTORY: Loaded " + std::to_string(read) + " rows, " + std::to_string(queued) + " of them queued");
  return true;
}

std::vector<std::pair<std::int64_t, std::string>> TransferHistoryDb::GetTopUploads(int type, int limit) {
  std::vector<std::pair<std::int64_t, std::string>> result;
  Database* database = m_pDatabase.load();
  if (!database || limit <= 0) return result;
  DbReadLock lock(*database);
  SqlStatement select(lock.Connection(),
                      "SELECT COUNT(*), name FROM TransferHistory WHERE up=1 AND status=2 AND type=?1 "
                      "GROUP BY name ORDER BY COUNT(*) DESC, name COLLATE NOCASE ASC, name ASC LIMIT ?2",
                      {static_cast<std::int64_t>(type), static_cast<std::int64_t>(limit)});
  while (select.Step() == SQLITE_ROW) result.emplace_back(select.Int64(0), select.Text(1));
  return result;
}
