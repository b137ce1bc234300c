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
  const TransferQueue::AddResult added = m_queue.Add(TransferQueueKey{user, TransferKindOfName(entry.name)}, entry);
  if (added == TransferQueue::AddResult::kAdded && countAsPhotoView) m_mediator.CountPhotoViewed();
  if (throttledSave && !countAsPhotoView) SaveTransfersIfDue(false);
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
  SaveTransfersIfDue(false);
  return updated;
}

bool TransferManager::RemoveQueueEntryByName(const TransferQueueKey& key, const std::string& name) {
  const std::optional<TransferQueueEntry> removed = m_queue.RemoveEntry(key, name);
  if (!removed) return false;
  OnQueueEntryRemoved(key, *removed);
  return true;
}

bool TransferManager::RemoveQueueEntryForUser(const std::string& user, const std::string& name) {
  if (user.empty() || name.empty()) return false;
  return RemoveQueueEntryByName(TransferQueueKey{user, TransferKindOfName(name)}, name);
}

void TransferManager::OnQueueEntryRemoved(const TransferQueueKey& key, const TransferQueueEntry& entry) {
  // Only an unfinished entry's own partial file: never the finished file,
  // and nothing for an album item or a friend without a folder.
  const bool ownPartialFile = !entry.temp_name.empty() && entry.temp_name == PartialFileName(entry.name);
  if (static_cast<std::uint64_t>(entry.received) < static_cast<std::uint64_t>(entry.size) && ownPartialFile) {
    const std::string path = m_mediator.PartialFilePath(key.user, entry.temp_name);
    std::error_code error;
    if (path.empty()) {
      Log("TRANSFER: No partial file of " + LogExcerpt(entry.name) + " from " + key.user + " to delete");
    } else if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) &&
               !std::filesystem::remove(path, error)) {
      Log("TRANSFER: The partial file " + path + " could not be deleted: " + error.message());
    }
  }
  SaveTransfersIfDue(false);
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
  m_bDirty = false;
  if (!force && !m_mediator.IsSignedIn()) return false;
  m_tLastSave = now;
  return Save();
}

void TransferManager::Pulse(std::int64_t now) {
  if (m_bDirty.load() && now - m_tLastSave.load() > kSaveIntervalSeconds) SaveTransfersIfDue(false);
}

bool TransferManager::SaveAndClear() {
  m_bDirty = false;
  m_tLastSave = platform::GetEnv().UnixTime();
  const bool saved = !m_mediator.OpenHistoryDb() || Save();
  if (!saved) Log("TRANSFER: The queue could not be saved at sign-out; what changed since the last save is lost");
  m_queue.Clear();
  return saved;
}
