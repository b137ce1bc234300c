// The transfers: KyCore's operations forward to its TransferManager, and
// KyCore answers what the transfers ask of the client (TransferMediator):
// the history table, the friend's listing and nick, the download folder,
// the statistics and the popups.
#include "base/Logger.h"
#include "client/DownloadPaths.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "settings/UserStatistics.h"
#include "transfer/TransferHistoryDb.h"

// Passes KyCore's transfer operations on to its TransferManager and the service's proxy messages
// to m_transferService, and answers the questions that the transfers ask of the client. Control
// runs both ways: a call such as this one goes into the manager, while the TransferMediator part
// reads the open session's tables, the contact list and the statistics. Those answers fall back to
// null, false, an empty string or -1 when the table or the friend is missing. Paths below the
// download folder are built from FriendDownloadComponents(), which puts the friend's nick in
// front.
bool KyCore::QueueDownload(const std::string& userId, const TransferQueueEntry& entry, bool countAsPhotoView,
                           bool throttledSave) {
  return Transfers().QueueDownload(userId, entry, countAsPhotoView, throttledSave);
}

bool KyCore::QueueAlbumItem(const std::string& userId, const std::string& album, const std::string& item,
                            std::int64_t size, int priority, bool thumbnail) {
  return Transfers().QueueAlbumItem(userId, album, item, size, priority, thumbnail);
}

// count and folders are references handed straight through, so the caller reads there what the
// manager wrote; nothing is set here.
bool KyCore::QueueFilesFromXml(const std::string& userId, const std::string& folder, int option, int& count,
                               int& folders) {
  return Transfers().QueueFilesFromXml(userId, folder, option, count, folders);
}

// action has to be the number of a TransferAction value, because the cast passes it on unchanged.
// up is a number rather than a flag: KyCoreTransfersView sends 1 for uploads and 0 otherwise.
void KyCore::ControlTransfer(const std::string& userId, const std::string& pattern, int up, int action,
                             bool matchAll) {
  Transfers().ControlTransfer(userId, pattern, up, static_cast<TransferAction>(action), matchAll);
}

void KyCore::ControlAllTransfers(int action) { Transfers().ControlAllTransfers(static_cast<TransferAction>(action)); }

void KyCore::RemoveTransfersByCategory(int category, int direction) {
  Transfers().RemoveTransfersByCategory(category, direction);
}

bool KyCore::RemoveHistoryEntries(int up, const std::string& userId, const std::string& pattern, bool matchAll) {
  return Transfers().RemoveHistoryEntries(up, userId, pattern, matchAll);
}

// The return value tells whether row may be read. KyCoreTransfersView::FindTransfer() passes its
// list number as way and turns false into an empty optional.
bool KyCore::FindTransferHistoryEntry(int way, const std::string& name, const std::string& userId,
                                      TransferHistoryRow& row) {
  return Transfers().FindTransferHistoryEntry(way, name, userId, row);
}

void KyCore::UpdateTransferStatus(const std::string& name, const std::string& userId, std::int64_t progress,
                                  std::int64_t size, int status, std::int64_t rate, int downloadWay) {
  Transfers().UpdateTransferStatus(name, userId, progress, size, status, rate, downloadWay);
}

void KyCore::OnUploadStatus(const std::string& name, const std::string& userId, std::int64_t progress,
                            std::int64_t size, int status, std::int64_t rate, int uploadWay) {
  Transfers().OnUploadStatus(name, userId, progress, size, status, rate, uploadWay);
}

bool KyCore::SaveTransfersIfDue(bool force) { return Transfers().SaveTransfersIfDue(force); }

bool KyCore::HasQueuedTransfers() { return Transfers().HasQueuedTransfers(); }

// --- TransferMediator

TransferHistoryDb* KyCore::OpenHistoryDb() { return OpenTable<TransferHistoryDb>(); }

// The question is put by the key's user and kind alone, so the answer is about that friend's
// running thread and not about one particular file.
bool KyCore::IsTransferRunning(const TransferQueueKey& key) {
  // The thread enters its key for as long as it runs (TransferThread).
  return m_transferService.TransferBandwidth().IsRunning(false, key.user, key.kind);
}

// Without an open browse table the result is false and listing stays as the caller left it, since
// the generator is then never called.
bool KyCore::ListFriendFolder(const std::string& userId, const std::string& folder, int option,
                              std::string& listing) {
  BrowseDb* browse = OpenTable<BrowseDb>();
  return browse && browse->GenerateBrowseXMLForFolder(userId, folder, &listing, true, option);
}

// The friend's nick becomes the first component: nick "ann" and the parts "music" and "a.mp3" give
// "ann", "music", "a.mp3". An unknown friend or an empty name yields no value silently, while a
// name that SplitDownloadPath() rejects is also logged. what only words that log line.
std::optional<std::vector<std::string>> KyCore::FriendDownloadComponents(const std::string& userId,
                                                                        const std::string& relative,
                                                                        const char* what) {
  const std::string nick = GetContactNick(userId);
  // Without a nick the file would land directly in the download folder, outside any friend's own
  // folder, so this must stop before a path is built.
  if (nick.empty() || relative.empty()) return std::nullopt;
  std::optional<std::vector<std::string>> components = SplitDownloadPath(relative);
  if (!components) {
    Log(std::string("TRANSFER: refusing the ") + what + " " + LogExcerpt(relative) + " of " + userId);
    return std::nullopt;
  }
  components->insert(components->begin(), nick);
  return components;
}

// Takes the same components as DownloadPath() but joins them with JoinDownloadPath() instead of
// MakeDownloadFolders(). An empty result covers an unknown friend, a refused name and a failed
// join alike, so callers must test for it before they use the path.
std::string KyCore::PartialFilePath(const std::string& userId, const std::string& tempName) {
  const auto components = FriendDownloadComponents(userId, tempName, "partial file name");
  return components ? JoinDownloadPath(ToMeFolder(), *components).value_or("") : "";
}

// The listing is keyed by nick, not by user id, hence the lookup first. With no browse table or no
// nick nothing happens; only a refused status change is logged, and the caller is not told.
void KyCore::MarkDownloaded(const std::string& userId, const std::string& name) {
  BrowseDb* browse = OpenTable<BrowseDb>();
  const std::string nick = GetContactNick(userId);
  if (browse && !nick.empty() && !browse->SetFileStatus(nick, name, BrowseDb::kStatusDownloaded)) {
    Log("TRANSFER: " + LogExcerpt(name) + " of " + userId + " could not be marked downloaded in the listing");
  }
}

// Only userid is filled in before the lookup, as the key; GetUserInfo() completes the record. -1
// means that there is no contact list or no such friend, which keeps that case apart from a stored
// time of 0.
std::int64_t KyCore::LastBrowseTime(const std::string& userId) {
  KyContactList* contacts = GetContactList();
  ContactInfo contact;
  contact.userid = userId;
  return contacts && contacts->GetUserInfo(contact) ? contact.last_browse : -1;
}

// way goes unchanged to the counter for the chosen direction. Before the statistics exist the call
// does nothing, so a transfer need not check for them.
void KyCore::CountFileTransferred(bool upload, int way) {
  if (!m_pStatistics) return;
  if (upload) {
    m_pStatistics->AddFileUploaded(way);
  } else {
    m_pStatistics->AddFileDownloaded(way);
  }
}

void KyCore::CountPhotoViewed() {
  if (m_pStatistics) m_pStatistics->AddPhotoVideoViewed();
}

// --- The service's transfer messages, for the transfer service.

void KyCore::OnPassiveTransfer(const std::string& userId) { m_transferService.OnPassiveTransfer(userId); }

void KyCore::OnProxyTransferRequest(const std::string& userId, std::int32_t role, const std::string& proxyHost,
                                    std::int32_t proxyPort) {
  m_transferService.OnProxyTransferRequest(userId, role, proxyHost, proxyPort);
}

void KyCore::OnHttpProxyTransferRequest(const std::string& userId, const std::string& proxyHost,
                                        std::int32_t proxyPort, const std::string& query) {
  m_transferService.OnHttpProxyTransferRequest(userId, proxyHost, proxyPort, query);
}

void KyCore::OnHttpQueryResult(const std::string& origTo, const std::string& origQuery, const std::string& address) {
  m_transferService.OnHttpQueryResult(origTo, origQuery, address);
}
