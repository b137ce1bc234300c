// The end of the files whose data arrived while the next file's request was
// out: named while later data is on its way, reported in batches once their
// folders are on the disk.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "base/Logger.h"
#include "platform/Env.h"
#include "transfer/DownloadSession.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferNames.h"

void DownloadSession::HoldFinished(LocalFile& file, const std::string& finalPath) {
  m_finished.push_back({m_entry, std::move(file), m_partialPath, finalPath, false});
  // The entry is the batch's now: whatever ends the session leaves it to ReportFinished.
  m_haveEntry = false;
}

bool DownloadSession::ReportDue() const {
  if (m_finished.empty()) return false;
  return m_finished.size() >= kReportBatchFiles || platform::GetEnv().SteadyNow() - m_firstNamed >= kReportBatchAge;
}

void DownloadSession::DropFinished(FinishedFile& finished, const std::string& line, int status, bool paused) {
  const TransferQueueEntry& entry = finished.entry;
  Log(m_prefix + line);
  if (paused) m_services.manager.SetQueueEntryActive(m_key, entry.name, 0);
  m_services.manager.UpdateQueueProgress(m_key, entry.name, 0, entry.received);
  m_services.manager.UpdateTransferStatus(entry.name, m_key.user, entry.received, entry.size, status, 0, 0);
}

void DownloadSession::NameFinished() {
  const auto download = static_cast<int>(TransferDirection::kDownload);
  for (auto it = m_finished.begin(); it != m_finished.end();) {
    FinishedFile& finished = *it;
    if (finished.named) {
      ++it;
      continue;
    }
    const TransferQueueEntry& entry = finished.entry;
    const std::string name = LogExcerpt(entry.name);
    // What the user chose since the data arrived: the entry's state (a pause
    // or removal made outside the thread) and an action posted for it.
    const std::optional<XferActionTarget::Action> action =
        m_services.manager.Actions().Take(m_key.user, download, entry.name, m_prefix);
    std::optional<TransferQueueEntry> queued;
    {
      TransferQueue::UserLock lock = m_services.manager.Queue().LockUser(m_key);
      queued = m_services.manager.Queue().FindEntry(m_key, entry.name);
    }
    const bool removed = !queued || (action && action->action == TransferAction::kRemove);
    const bool paused = !removed && ((action && action->action == TransferAction::kPause) ||
                                     (queued->active == 0 && queued->in_progress == 1));
    if (removed) {
      finished.file.Close();
      // Complete as it is, the partial file is no longer wanted.
      if (!finished.finalPath.empty()) std::remove(finished.partialPath.c_str());
      Log(m_prefix + "Finished due to cancel event while transferring file " + name + " from client " + m_key.user);
      m_services.manager.RemoveOwnQueueEntry(m_key, entry);
      m_services.manager.RemoveHistoryEntries(download, m_key.user, entry.name, false);
      it = m_finished.erase(it);
      continue;
    }
    if (paused) {
      finished.file.Close();
      DropFinished(finished,
                   "Finished due to pause event while transferring file " + name + " from client " + m_key.user,
                   kTransferInactive, true);
      it = m_finished.erase(it);
      continue;
    }
    // The data is on the disk before the file takes its name.
    const bool synced = finished.file.Sync();
    if (!finished.file.Close() || !synced) {
      DropFinished(finished,
                   std::string("File ") + (synced ? "close" : "sync") + " error while receiving file " + name +
                       " from client " + m_key.user + "; it stays partial",
                   kTransferFileError, false);
      it = m_finished.erase(it);
      continue;
    }
    Log(m_prefix + "Completing file " + name + " from client " + m_key.user);
    if (!finished.finalPath.empty() && !PlaceFile(entry.name, finished.partialPath, finished.finalPath)) {
      m_services.manager.UpdateTransferStatus(entry.name, m_key.user, entry.size, entry.size, kTransferCannotRename,
                                              0, 0);
      // Its count equals its size, so its partial file stays.
      m_services.manager.RemoveOwnQueueEntry(m_key, entry);
      it = m_finished.erase(it);
      continue;
    }
    if (std::none_of(m_finished.begin(), it, [](const FinishedFile& f) { return f.named; })) {
      m_firstNamed = platform::GetEnv().SteadyNow();
    }
    finished.named = true;
    ++it;
  }
}

void DownloadSession::ReportFinished() {
  NameFinished();
  if (m_finished.empty()) return;
  // The names last a crash once their folders are on the disk; the data already is.
  std::set<std::string> folders;
  for (const FinishedFile& finished : m_finished) {
    if (finished.finalPath.empty()) continue;
    const std::string folder = std::filesystem::path(finished.finalPath).parent_path().string();
    if (folders.insert(folder).second && !SyncFolderOf(finished.finalPath)) {
      Log(m_prefix + "The folder of " + finished.finalPath + " could not be written to the disk after the rename");
    }
  }
  const auto download = static_cast<int>(TransferDirection::kDownload);
  for (const FinishedFile& finished : m_finished) {
    const TransferQueueEntry& entry = finished.entry;
    // A pause or removal that came after the name is too late for the file; it is not left to expire.
    m_services.manager.Actions().Take(m_key.user, download, entry.name, m_prefix);
    m_services.manager.UpdateTransferStatus(entry.name, m_key.user, entry.size, entry.size, kTransferCompleted, 0,
                                            static_cast<int>(m_way));
    m_services.manager.RemoveOwnQueueEntry(m_key, entry);
  }
  m_finished.clear();
}
