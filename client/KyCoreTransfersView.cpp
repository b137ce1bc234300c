/*
 * Serves the transfer pages by turning their calls into calls on the one KyCore and its
 * TransferManager's history. The lists and the state of one item are read from that history, and
 * control and clearing are forwarded. Queueing does more: an album picture is first checked
 * against what is already downloaded, and a feed download walks the friend's folders, collects the
 * wanted files and then queues them one by one. The class keeps no state besides the reference to
 * KyCore, which must outlive it.
 */
#include "client/KyCoreTransfersView.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <utility>
#include <vector>

#include "base/Logger.h"
#include "base/Text.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/FeedBucket.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferLists.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferQueueEntry.h"

namespace {

// The browse database's statuses below this are not downloaded yet.
constexpr int kDownloadedStatus = 4;

}  // namespace

int KyCoreTransfersView::GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                                         std::string& xml) {
  return m_core.GetTransfersXml(list, userId, since, limit, xml);
}

// Reads the same history as the string overload, but calls TransferLists directly because KyCore's
// own method only offers the string form.
int KyCoreTransfersView::GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                                         Pieces& pieces) {
  return TransferLists::GetTransfersXml(m_core.Transfers().History(), list, userId, since, limit, pieces);
}

bool KyCoreTransfersView::KnowsChangesSince(int list, std::int64_t since) {
  return TransferLists::KnowsChangesSince(m_core.Transfers().History(), list, since);
}

// An entry that is not in the history gives an empty optional, so a page can tell it from an entry
// with zero progress.
std::optional<TransfersView::Item> KyCoreTransfersView::FindTransfer(int list, const std::string& name,
                                                                     const std::string& userId) {
  TransferHistoryRow row;
  if (!m_core.FindTransferHistoryEntry(list, name, userId, row)) return std::nullopt;
  return Item{row.status, row.size, row.progress};
}

bool KyCoreTransfersView::HasAlbumPicture(const std::string& album, const std::string& file, const std::string& userId,
                                          bool thumbnail) {
  // Names from a friend pass the album service's checks before they name a file.
  return !m_core.GetPhotoFilePath(album, file, userId, thumbnail, false).empty();
}

// uploads becomes KyCore's numeric direction, 1 or 0, and prefix arrives there as matchAll.
void KyCoreTransfersView::ControlTransfer(const std::string& userId, const std::string& name, bool uploads, int action,
                                          bool prefix) {
  m_core.ControlTransfer(userId, name, uploads ? 1 : 0, action, prefix);
}

void KyCoreTransfersView::RemoveTransfersByCategory(int category, int direction) {
  m_core.RemoveTransfersByCategory(category, direction);
}

// The downloaded check has to come first, or a picture that is already on disk would be queued
// again. kUnavailable stands for the manager's refusal to queue it.
TransfersView::Queued KyCoreTransfersView::QueueAlbumItem(const std::string& userId, const std::string& album,
                                                          const std::string& name, const std::string& hash,
                                                          std::int64_t size, int priority, bool thumbnail) {
  if (m_core.IsAlbumFileDownloaded(userId, album, name, thumbnail, hash, size)) return Queued::kDownloaded;
  return m_core.QueueAlbumItem(userId, album, name, size, priority, thumbnail) ? Queued::kQueued
                                                                               : Queued::kUnavailable;
}

TransfersView::Queued KyCoreTransfersView::QueueNewFiles(std::int64_t start, std::int64_t end,
                                                         const std::string& userId, const std::string& path,
                                                         int& files, int& folders) {
  // Both counts are cleared before the first return, so a refused call leaves zeros and not the
  // caller's old values.
  files = 0;
  folders = 0;
  if (end < start || m_core.GetContactNick(userId).empty()) return Queued::kUnavailable;
  // The period ends one second after end, so that the last second belongs to it: with start and
  // end both 100 it runs from 100 to 101 instead of having no length.
  const FeedPeriod period(boost::posix_time::from_time_t(start), boost::posix_time::from_time_t(end) +
                                                                     boost::posix_time::seconds(1));
  std::vector<BrowseEntry> wanted;
  // An explicit stack replaces recursion, so the depth of a friend's folders cannot exhaust the
  // call stack. The last folder pushed is read first.
  std::vector<std::string> pending{path};
  int walked = 0;
  while (!pending.empty()) {
    // The name is moved out before pop_back() destroys the element, and it has to be a copy of its
    // own because push_back() below may reallocate the vector.
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    // The starting folder counts too. With the limit at 10000, that many folders are read and the
    // next one ends the walk; files found up to then are still queued below.
    if (++walked > kMaxFeedFolders) {
      Log("TRANSFER: the new files of " + LogExcerpt(path) + " of " + LogExcerpt(userId) + " stop after " +
          IntToStdString(kMaxFeedFolders) + " folders");
      break;
    }
    std::vector<BrowseEntry> entries;
    // A folder that gives no entries is skipped and the rest of the walk goes on.
    if (!m_core.GetFeedShares(period, userId, folder, entries)) continue;
    for (BrowseEntry& entry : entries) {
      // This applies to folders as well: one with status 4 or higher is neither counted nor
      // followed.
      if (entry.status >= kDownloadedStatus) continue;
      if (entry.IsFolder()) {
        ++folders;
        pending.push_back(entry.path);
      } else {
        ++files;
        wanted.push_back(std::move(entry));
      }
    }
  }
  // Queueing waits until the walk is over. The last argument asks for the throttled save, as many
  // entries may come in a row, and false keeps them from counting as photo views.
  for (const BrowseEntry& file : wanted) {
    m_core.QueueDownload(userId, TransferQueueEntry(file.path, file.size, 0), false, true);
  }
  // This is also the answer when nothing new was found; files is then 0, so a caller has to look
  // at the counts.
  return Queued::kQueued;
}
