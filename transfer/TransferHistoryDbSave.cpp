// Writing the history and the queue back to the table: one transaction per
// save, rows updated in place so that their ids stay.
#include <string_view>
#include <unordered_map>

#include "base/Logger.h"
#include "platform/Env.h"
#include "storage/Database.h"
#include "storage/ScopedTransaction.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferRowWriter.h"
#include "transfer/TransferTypes.h"

namespace {

// A friend's file, by views into the snapshot's strings.
using UserAndName = std::pair<std::string_view, std::string_view>;
struct UserAndNameHash {
  std::size_t operator()(const UserAndName& key) const {
    const std::size_t user = std::hash<std::string_view>()(key.first);
    return user ^ (std::hash<std::string_view>()(key.second) + 0x9e3779b97f4a7c15ULL + (user << 6) + (user >> 2));
  }
};

}  // namespace

bool TransferHistoryDb::Save() {
  MutexLock saving(m_saveMutex);
  Database* database = m_pDatabase.load();
  if (!database) return false;
  Log("Saving download history.");
  Log("Saving upload history.");
  TransferQueue::SaveSnapshot snapshot = m_queue.TakeSaveSnapshot();

  // A changed row of a queued file is written with its entry, in one
  // statement: the entry's row status is that row's.
  std::unordered_map<UserAndName, std::size_t, UserAndNameHash> changedRows;
  changedRows.reserve(snapshot.downloads.size());
  for (std::size_t i = 0; i < snapshot.downloads.size(); ++i) {
    const TransferHistoryRow& row = snapshot.downloads[i];
    if (!row.deleted && row.type == kTransferKindFile) changedRows.emplace(UserAndName(row.user, row.name), i);
  }
  std::vector<bool> withEntry(snapshot.downloads.size(), false);
  std::vector<std::vector<const TransferHistoryRow*>> rowOf(snapshot.queues.size());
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
    ok = transaction.Connection() != nullptr;
    if (ok) {
      TransferRowWriter writer(transaction.Connection());
      for (const auto& [user, name] : snapshot.departed) {
        // A file removed from the history as well leaves no row behind.
        TransferHistoryRow kept;
        ok = ok && writer.LeaveQueue(user, name, m_history.Find(0, name, user, kept));
      }
      for (std::size_t i = 0; i < snapshot.downloads.size(); ++i) {
        if (!withEntry[i]) ok = ok && writer.WriteHistoryRow(snapshot.downloads[i]);
      }
      for (TransferHistoryRow& row : snapshot.uploads) ok = ok && writer.WriteHistoryRow(row);
      for (std::size_t q = 0; q < snapshot.queues.size(); ++q) {
        TransferQueue::FileQueue& queue = snapshot.queues[q];
        for (std::size_t e = 0; e < queue.entries.size() && ok; ++e) {
          const TransferHistoryRow* row = rowOf[q][e];
          ok = writer.WriteQueueEntry(queue.user, queue.entries[e], row ? &row->status : nullptr);
        }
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
  // Rows written with their entries are the entries' rows: their ids are the entries'.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < snapshot.downloads.size(); ++i) {
    if (!withEntry[i]) snapshot.downloads[kept++] = std::move(snapshot.downloads[i]);
  }
  snapshot.downloads.resize(kept);
  m_queue.SaveDone(snapshot);
  const std::int64_t now = platform::GetEnv().UnixTime();
  m_history.DropExpired(0, now);
  m_history.DropExpired(1, now);
  return true;
}
