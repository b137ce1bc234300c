// Pause, resume and remove: what the pages and the tray ask of a friend's
// transfers. Entries that no thread is moving change at once; a running
// transfer learns of the request through the pending actions.
#include "base/Logger.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferMediator.h"
#include "transfer/TransferNames.h"

namespace {

// With matchAll: every name that begins with the pattern (all for ""); else
// exactly that name. Byte for byte: names of a Linux disk differ by case.
bool Matches(const std::string& name, const std::string& pattern, bool matchAll) {
  return matchAll ? name.starts_with(pattern) : name == pattern;
}

}  // namespace

void TransferManager::ControlTransfer(const std::string& user, const std::string& pattern, int up,
                                      TransferAction action, bool matchAll) {
  if (up == 0) {
    ControlDownloads(user, pattern, action, matchAll);
  } else if (action == TransferAction::kRemove) {
    RemoveUploads(user, pattern, matchAll);
  }
}

void TransferManager::ControlDownloads(const std::string& user, const std::string& pattern, TransferAction action,
                                       bool matchAll) {
  const bool albumItem =
      pattern.find("::A") != std::string::npos || pattern.find("::N") != std::string::npos;
  const TransferQueueKey key{user, albumItem ? kTransferKindAlbumItem : kTransferKindFile};
  bool tellThread = false;
  bool changed = false;
  const bool running = m_mediator.IsTransferRunning(key);
  {
    // The friend's entries hold still while they are walked. The download
    // thread holds this lock only for moments, never while its friend answers.
    TransferQueue::UserLock userLock = m_queue.LockUser(key);
    if (!userLock.Locked() && action != TransferAction::kRemove) return;
    for (const TransferQueueEntry& entry : m_queue.Entries(key)) {
      if (!Matches(entry.name, pattern, matchAll)) continue;
      const std::string& name = entry.name;
      if (action == TransferAction::kResume) {
        if (entry.active != 0) continue;
        Log("Resuming file " + name + " from user " + user);
        SetQueueEntryActive(key, name, 1);
        UpdateTransferStatus(name, user, entry.received, entry.size, kTransferQueued, 0, 0);
        changed = true;
        if (!matchAll) break;
        continue;
      }
      if (action == TransferAction::kPause && entry.active == 0) {
        if (!matchAll) break;
        continue;
      }
      const char* verb = action == TransferAction::kPause ? "Pausing file " : "Removing file ";
      // The entry changes here either way: a thread moving it finds it so
      // once its friend has answered, and hears of it between chunks.
      if (running && entry.in_progress == 1) {
        Log(verb + name + " from user " + user + " is in progress");
        tellThread = true;
      } else {
        Log(verb + name + " outside thread from user " + user);
      }
      if (action == TransferAction::kPause) {
        SetQueueEntryActive(key, name, 0);
        UpdateTransferStatus(name, user, entry.received, entry.size, kTransferInactive, 0, 0);
      } else {
        RemoveQueueEntryByName(key, name);
      }
      if (!matchAll) break;
    }
    // Under the lock: a thread that finds the entry changed takes the
    // action with it, so that none is left for the next transfer of the file.
    if (running && tellThread) {
      m_actions.Post(XferActionTarget::Action{pattern, user, 0, action, matchAll, key.kind, 0});
    }
  }
  if (action == TransferAction::kRemove) RemoveHistoryEntries(0, user, pattern, matchAll);
  if (changed) m_mediator.WakeTransfers();
}

void TransferManager::RemoveUploads(const std::string& user, const std::string& pattern, bool matchAll) {
  Log("Removing uploading transfer: " + pattern + " to user " + user);
  if (!RemoveHistoryEntries(1, user, pattern, matchAll)) return;
  const int kind = TransferKindOfName(pattern);
  if (m_mediator.IsUploadRunning(user, kind)) {
    m_actions.Post(XferActionTarget::Action{pattern, user, 1, TransferAction::kRemove, matchAll, kind, 0});
  } else if (m_mediator.IsUploadRunning(user, kTransferKindAnyUpload)) {
    m_actions.Post(
        XferActionTarget::Action{pattern, user, 1, TransferAction::kRemove, matchAll, kTransferKindAnyUpload, 0});
  }
}

void TransferManager::ControlAllTransfers(TransferAction action) {
  for (const std::string& user : m_queue.UsersToControl(action == TransferAction::kResume)) {
    ControlTransfer(user, "", 0, action, true);
  }
}

void TransferManager::RemoveTransfersByCategory(int category, int direction) {
  if (category == kCategoryPaused) category = kCategoryFailed;
  const int up = direction == 0 ? 0 : 1;
  for (const TransferHistoryRow& row : m_history.GetEntries(up, 0, "", false)) {
    const bool failed = category == kCategoryFailed && row.status > 9;
    if (row.status != category && !failed) continue;
    RemoveHistoryEntries(up, row.user, row.name, false);
    if (up == 0) RemoveQueueEntryForUser(row.user, row.name);
  }
}

bool TransferManager::RemoveHistoryEntries(int up, const std::string& user, const std::string& pattern,
                                           bool matchAll) {
  if (user.empty()) return false;
  return m_history.Remove(up, user, pattern, matchAll);
}

bool TransferManager::FindTransferHistoryEntry(int way, const std::string& name, const std::string& user,
                                               TransferHistoryRow& row) {
  if (way <= 0 || way > 3 || name.empty() || user.empty()) return false;
  return m_history.Find(way == 2 ? 1 : 0, name, user, row);
}
