#include "transfer/TransferManager.h"

#include <filesystem>

#include "base/Logger.h"
#include "platform/Env.h"
#include "transfer/FolderListing.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferMediator.h"
#include "transfer/TransferNames.h"

TransferManager::TransferManager(TransferMediator& mediator) : m_mediator(mediator) {}

bool TransferManager::QueueDownload(const std::string& user, TransferQueueEntry entry, bool countAsPhotoView,
                                    bool throttledSave) {
  if (user.empty()) return false;
  entry.in_progress = 0;
  const TransferQueueKey key{user, TransferKindOfName(entry.name)};
  const TransferQueue::AddResult added = m_queue.Add(key, entry);
  if (added == TransferQueue::AddResult::kAdded && countAsPhotoView) m_mediator.CountPhotoViewed();
  // Album items are stored only once completed: only a file's entry is worth the quick save.
  if (added != TransferQueue::AddResult::kKept && key.kind == kTransferKindFile) MarkQueueChanged();
  // The timer's turn saves it: a save here would run on whichever thread
  // queues (a page, the parse that follows a browse), in the midst of its work.
  if (throttledSave && !countAsPhotoView) m_bDirty = true;
  m_mediator.WakeTransfers();
  return true;
}

bool TransferManager::QueueAlbumItem(const std::string& user, const std::string& album, const std::string& item,
                                     std::int64_t size, int priority, bool thumbnail) {
  TransferQueueEntry entry;
  entry.name = MakeAlbumTransferName(album, item, thumbnail);
  entry.size = size;
  entry.priority = priority;
  return QueueDownload(user, entry, true, true);
}

bool TransferManager::QueueFilesFromXml(const std::string& user, const std::string& folder, int option, int& count,
                                        int& folders) {
  count = 0;
  folders = 0;
  std::string listing;
  if (!m_mediator.ListFriendFolder(user, folder, option, listing)) return false;
  const FolderListing files = ReadFolderListing(listing, folder);
  folders = files.folders;
  for (const ListedFile& file : files.files) {
    if (QueueDownload(user, TransferQueueEntry(file.name, file.size, 0), false, true)) ++count;
  }
  return true;
}

bool TransferManager::UpdateQueueEntry(const TransferQueueKey& key, const std::string& name, int active,
                                       int inProgress, std::int64_t received) {
  const bool updated = m_queue.UpdateEntry(key, name, active, inProgress, received);
  // A download thread's progress, often under the friend's queue lock: the timer saves it.
  m_bDirty = true;
  return updated;
}

bool TransferManager::SetQueueEntryActive(const TransferQueueKey& key, const std::string& name, int active) {
  const bool set = m_queue.SetActive(key, name, active);
  m_bDirty = true;
  return set;
}

bool TransferManager::UpdateQueueProgress(const TransferQueueKey& key, const std::string& name, int inProgress,
                                          std::int64_t received) {
  const bool updated = m_queue.UpdateProgress(key, name, inProgress, received);
  m_bDirty = true;
  return updated;
}

bool TransferManager::RemoveQueueEntryByName(const TransferQueueKey& key, const std::string& name) {
  const std::optional<TransferQueueEntry> removed = m_queue.RemoveEntry(key, name);
  if (!removed) return false;
  // A download thread may be writing the partial file of an entry in
  // progress: it deletes the file itself once it finds the entry gone.
  const bool threadOwnsFile = removed->in_progress == 1 && m_mediator.IsTransferRunning(key);
  OnQueueEntryRemoved(key, *removed, !threadOwnsFile);
  return true;
}

bool TransferManager::RemoveOwnQueueEntry(const TransferQueueKey& key, const TransferQueueEntry& own) {
  // An entry of that name that is not in progress was queued again after the
  // user removed the thread's: it is not the thread's to remove.
  const std::optional<TransferQueueEntry> queued = m_queue.FindEntry(key, own.name);
  const std::optional<TransferQueueEntry> removed =
      !queued || queued->in_progress == 1 ? m_queue.RemoveEntry(key, own.name) : std::nullopt;
  if (removed) {
    OnQueueEntryRemoved(key, *removed, true);
  } else if (!queued) {
    // The user removed it while it was in progress and left its partial file to this thread.
    RemovePartialFile(key, own);
  }
  return removed.has_value();
}

bool TransferManager::RemoveQueueEntryForUser(const std::string& user, const std::string& name) {
  if (user.empty() || name.empty()) return false;
  return RemoveQueueEntryByName(TransferQueueKey{user, TransferKindOfName(name)}, name);
}

void TransferManager::RemovePartialFile(const TransferQueueKey& key, const TransferQueueEntry& entry) {
  // Only an unfinished entry's own partial file: never the finished file,
  // and nothing for an album item or a friend without a folder.
  const bool ownPartialFile = !entry.temp_name.empty() && entry.temp_name == PartialFileName(entry.name);
  if (static_cast<std::uint64_t>(entry.received) >= static_cast<std::uint64_t>(entry.size) || !ownPartialFile) return;
  const std::string path = m_mediator.PartialFilePath(key.user, entry.temp_name);
  std::error_code error;
  if (path.empty()) {
    Log("TRANSFER: No partial file of " + LogExcerpt(entry.name) + " from " + key.user + " to delete");
  } else if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) &&
             !std::filesystem::remove(path, error)) {
    Log("TRANSFER: The partial file " + path + " could not be deleted: " + error.message());
  }
}

void TransferManager::OnQueueEntryRemoved(const TransferQueueKey& key, const TransferQueueEntry& entry,
                                          bool partialFileToo) {
  if (partialFileToo) RemovePartialFile(key, entry);
  // Often on a download thread: the timer saves it.
  if (key.kind == kTransferKindFile) {
    MarkQueueChanged();
  } else {
    m_bDirty = true;
  }
}

void TransferManager::MarkQueueChanged() {
  std::int64_t none = 0;
  m_tQueueChanged.compare_exchange_strong(none, platform::GetEnv().UnixTime());
  m_bDirty = true;
}

bool TransferManager::Save() {
  TransferHistoryDb* table = m_mediator.OpenHistoryDb();
  if (!table) return false;
  if (table->Save()) return true;
  // Kept for the timer's next turn.
  m_bDirty = true;
  return false;
}

bool TransferManager::SaveTransfersIfDue(bool force) {
  const std::int64_t now = platform::GetEnv().UnixTime();
  if (!force && now - m_tLastSave.load() < kSaveIntervalSeconds) {
    m_bDirty = true;
    return false;
  }
  if (!force && !m_mediator.IsSignedIn()) {
    m_bDirty = false;
    return false;
  }
  return SaveNow(now);
}

bool TransferManager::SaveNow(std::int64_t now) {
  m_bDirty = false;
  m_tQueueChanged = 0;
  m_tLastSave = now;
  return Save();
}

void TransferManager::Pulse(std::int64_t now) {
  const std::int64_t changed = m_tQueueChanged.load();
  const std::int64_t sinceSave = now - m_tLastSave.load();
  const bool queueDue = changed != 0 && now - changed >= kQueueSaveDelaySeconds && sinceSave >= kQueueSaveDelaySeconds;
  if (!queueDue && !(m_bDirty.load() && sinceSave > kSaveIntervalSeconds)) return;
  // Kept marked while signed out: the next sign-in's turn saves it.
  if (m_mediator.IsSignedIn()) SaveNow(now);
}

void TransferManager::TakeUpPartialFiles() {
  std::set<std::string> keep;
  bool allFound = true;
  auto kept = [&keep](const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    keep.insert(error ? path : canonical.string());
  };
  for (const TransferQueueKey& key : m_queue.Keys()) {
    if (key.kind != kTransferKindFile) continue;
    for (const TransferQueueEntry& entry : m_queue.Entries(key)) {
      if (entry.temp_name.empty() || entry.temp_name != PartialFileName(entry.name)) continue;
      const std::string path = m_mediator.PartialFilePath(key.user, entry.temp_name);
      if (path.empty()) {
        allFound = false;
        continue;
      }
      kept(path);
      std::error_code error;
      if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) continue;
      const std::uintmax_t length = std::filesystem::file_size(path, error);
      // A file longer than the friend's is started again by its download.
      if (error || length > static_cast<std::uintmax_t>(entry.size)) continue;
      const auto held = static_cast<std::int64_t>(length);
      if (held == entry.received) continue;
      Log("TRANSFER: " + LogExcerpt(entry.name) + " from " + key.user + " resumes from its partial file's " +
          std::to_string(held) + " bytes (" + std::to_string(entry.received) + " were saved)");
      m_queue.UpdateEntry(key, entry.name, entry.active, entry.in_progress, held);
      m_bDirty = true;
    }
  }
  // A finished file that could not take its name is all in its partial file.
  for (const TransferHistoryRow& row : m_history.GetEntries(0, kTransferKindFile, "", true)) {
    if (row.status != kTransferCannotRename) continue;
    const std::string path = m_mediator.PartialFilePath(row.user, PartialFileName(row.name));
    if (path.empty()) {
      allFound = false;
    } else {
      kept(path);
    }
  }
  // Without every entry's place (a friend's nick not known yet) no file can be told an orphan.
  if (!allFound) {
    Log("TRANSFER: Not every queued download's partial file could be placed; none is removed as left over");
    return;
  }
  RemoveOrphanPartialFiles(keep);
}

void TransferManager::RemoveOrphanPartialFiles(const std::set<std::string>& keep) {
  const std::string root = m_mediator.DownloadFolder();
  if (root.empty()) return;
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::weakly_canonical(root, error);
  if (error || !fs::is_directory(base, error)) return;
  const std::string suffix = kPartialFileSuffix;
  // Symbolic links are neither followed nor removed: only the client's own files below the folder.
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& found = *it;
    const std::string name = found.path().filename().string();
    // Partial files lie in a friend's folder, never at the top.
    if (it.depth() < 1 || name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    std::error_code status;
    if (!found.is_regular_file(status) || found.is_symlink(status)) continue;
    if (keep.contains(found.path().string())) continue;
    std::error_code removed;
    if (fs::remove(found.path(), removed)) {
      Log("TRANSFER: Removed the partial file " + found.path().string() + ", which no queued download refers to");
    } else {
      Log("TRANSFER: The partial file " + found.path().string() + ", which no queued download refers to, could "
          "not be removed: " + removed.message());
    }
  }
  if (error) Log("TRANSFER: The download folder " + base.string() + " could not be read whole: " + error.message());
}

bool TransferManager::SaveAndClear() {
  m_bDirty = false;
  m_tLastSave = platform::GetEnv().UnixTime();
  const bool saved = !m_mediator.OpenHistoryDb() || Save();
  if (!saved) Log("TRANSFER: The queue could not be saved at sign-out; what changed since the last save is lost");
  m_queue.Clear();
  return saved;
}
