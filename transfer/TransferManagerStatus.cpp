// Every status a transfer reports: the history row, and for a completed
// file the statistics, the friend's listing and the popup.
#include "platform/Env.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferMediator.h"
#include "transfer/TransferNames.h"

// Both directions come here, UpdateTransferStatus with up 0 and OnUploadStatus with up 1. Each
// status goes to the history, and only a completed one goes further.
void TransferManager::OnTransferStatus(const std::string& name, const std::string& user, std::int64_t progress,
                                       std::int64_t size, int status, std::int64_t rate, int up, int uploadWay,
                                       int downloadWay) {
  if (name.empty() || user.empty()) return;
  const bool upload = up == 1;
  m_history.Set(upload ? 1 : 0, name, user, progress, size, status, rate, true);
  if (status != kTransferCompleted) return;
  // Tested before the album return, so a completed album item is counted without marking a listing
  // or showing a popup; a thumbnail is not even counted.
  if (!IsThumbnailTransferName(name)) m_mediator.CountFileTransferred(upload, upload ? uploadWay : downloadWay);
  if (IsAlbumTransferName(name)) return;
  if (!upload) m_mediator.MarkDownloaded(user, name);
  m_mediator.ShowTransferPopup(upload, user, name);
}

void TransferManager::UpdateTransferStatus(const std::string& name, const std::string& user, std::int64_t progress,
                                           std::int64_t size, int status, std::int64_t rate, int downloadWay) {
  OnTransferStatus(name, user, progress, size, status, rate, 0, 0, downloadWay);
  // The user is tested again because OnTransferStatus returns nothing to tell that it skipped an
  // empty one.
  if (status != kTransferRefusedSizeMismatch || user.empty()) return;
  // A listing read within the last kBrowseAgainSeconds is not asked for again; a friend never read
  // has a negative time and is asked.
  if (m_mediator.LastBrowseTime(user) < platform::GetEnv().UnixTime() - kBrowseAgainSeconds) {
    m_mediator.BrowseAgain(user);
  }
}

void TransferManager::OnUploadStatus(const std::string& name, const std::string& user, std::int64_t progress,
                                     std::int64_t size, int status, std::int64_t rate, int uploadWay) {
  OnTransferStatus(name, user, progress, size, status, rate, 1, uploadWay, 0);
}
