/*
 * Adapts the core's browsing, album, search and download-queue services to the value types the
 * pages work with. Many calls are a single forward; the others convert a core struct, read an
 * album's cache file or decide whether a download may be queued. Database tables are asked for
 * anew in each call that needs them, so a call made while no database is open gives an empty or
 * negative answer. QueueFile and QueueFolder both pass through RefusalFor before anything reaches
 * the queue. The class itself adds no state beyond the reference to the core, so the core must
 * outlive it.
 */
#include "client/KyCoreBrowseSearchView.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/Logger.h"
#include "client/AlbumContents.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/BrowseEntry.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"
#include "settings/SettingsStore.h"
#include "transfer/TransferQueueEntry.h"

namespace {

// RequestState is filled by position, so the order here must follow its declaration. The core's
// fromShare flag is left out: the pages get no word of what started the request.
BrowseSearchView::RequestState StateOf(const KyCore::BrowseRequestState& state) {
  return {state.receiving, state.complete, state.albumList, state.time};
}

}  // namespace

// The fixed false marks the request as not coming from a share notification, so the end of the
// parse shows no new-content notification for it.
bool KyCoreBrowseSearchView::RequestBrowse(const std::string& userId, bool full) {
  return m_core.RequestBrowse(userId, false, full);
}

// Nothing is returned when the core holds no request for the friend. That is the case before one
// is made and again once the listing has been read, because the parse removes the request when it
// ends.
std::optional<BrowseSearchView::RequestState> KyCoreBrowseSearchView::GetBrowseRequestState(const std::string& userId) {
  KyCore::BrowseRequestState state;
  if (!m_core.GetBrowseRequestState(userId, state)) return std::nullopt;
  return StateOf(state);
}

void KyCoreBrowseSearchView::ClearBrowseRequestState(const std::string& userId) {
  m_core.ClearBrowseRequestState(userId);
}

double KyCoreBrowseSearchView::GetBrowseProgress(const std::string& userId) { return m_core.GetBrowseProgress(userId); }

bool KyCoreBrowseSearchView::GenerateBrowseXmlForFolder(const std::string& userId, const std::string& path,
                                                        std::uint32_t mask, std::string& out) {
  BrowseDb* browse = m_core.OpenTable<BrowseDb>();
  // With no database open the answer is false and out keeps what it held.
  return browse && browse->GenerateBrowseXMLForFolder(userId, path, &out, false, static_cast<int>(mask));
}

bool KyCoreBrowseSearchView::SetSubscribeLevel(const std::string& userId, const std::string& path, int level) {
  return m_core.SetSubscribeLevel(userId, path, level);
}

std::vector<BrowseSearchView::Subscription> KyCoreBrowseSearchView::GetSubscriptions(int limit) {
  BrowseDb* browse = m_core.OpenTable<BrowseDb>();
  std::vector<BrowseEntry> folders;
  if (!browse || !browse->GetSubscribedFolders(limit, folders)) return {};
  std::vector<Subscription> subscriptions;
  subscriptions.reserve(folders.size());
  for (const BrowseEntry& folder : folders) {
    // Browse rows name their owner by nick, so the user id is looked up for each folder.
    subscriptions.push_back({m_core.GetUserIdByNick(folder.nick), folder.nick, folder.path,
                             BrowseDb::LowestShownStatus(folder.status, 0), folder.files, folder.folders, folder.size});
  }
  return subscriptions;
}

std::vector<AlbumInfo> KyCoreBrowseSearchView::GetContactAlbums(const std::string& userId) {
  BrowseDb* browse = m_core.OpenTable<BrowseDb>();
  if (!browse || userId.empty()) return {};
  return browse->GetAlbumsOfUser(userId);
}

std::optional<BrowseSearchView::RequestState> KyCoreBrowseSearchView::GetAlbumRequestState(const std::string& userId,
                                                                                         const std::string& album) {
  const std::optional<AlbumRequests::State> state = m_core.GetAlbumRequestState(userId, album);
  if (!state) return std::nullopt;
  // An album request has no counterpart for complete and albumList; both are given as 0 so that
  // the pages can use one struct for either kind of request.
  return RequestState{state->receiving, 0, 0, state->time};
}

void KyCoreBrowseSearchView::ClearAlbumRequestState(const std::string& userId, const std::string& album) {
  m_core.ClearAlbumRequestState(userId, album);
}

double KyCoreBrowseSearchView::GetAlbumProgress(const std::string& userId, const std::string& album) {
  return m_core.GetAlbumProgress(userId, album);
}

std::optional<std::string> KyCoreBrowseSearchView::ReadAlbumContents(const std::string& userId,
                                                                    const std::string& album) {
  const std::string path = m_core.AlbumCachePath(userId, album);
  std::error_code error;
  // The error_code overloads report a failed file system call instead of throwing, so a missing
  // cache file ends here as "nothing".
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  // The size is tested before the read, so that an oversized file is not loaded into memory. A
  // failed file_size returns the largest value its type holds, and so takes this branch too.
  if (std::filesystem::file_size(path, error) > album_contents::kMaxBytes || error) {
    Log("BROWSE: the album contents " + path + " are too long to show; left out");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

bool KyCoreBrowseSearchView::IsContactOnline(const std::string& userId) { return m_core.IsContactOnline(userId); }

bool KyCoreBrowseSearchView::RequestAlbumContents(const std::string& userId, const std::string& album) {
  return m_core.RequestAlbumContents(userId, album);
}

// Has three outcomes: a refusal; no refusal with listed filled from the friend's tree; or no
// refusal with listed empty, when takeUnread lets an unread listing pass. Callers must therefore
// test listed before using it.
std::optional<BrowseSearchView::Queued> KyCoreBrowseSearchView::RefusalFor(const std::string& userId,
                                                                          const std::string& path, bool folder,
                                                                          bool takeUnread,
                                                                          std::optional<BrowseEntry>& listed) {
  listed.reset();
  KyContactList* contacts = m_core.OpenTable<KyContactList>();
  BrowseDb* browse = m_core.OpenTable<BrowseDb>();
  ContactInfo contact;
  contact.Reset(userId);
  const bool known = contacts && browse && contacts->GetUserInfo(contact) && !contact.nick.empty();
  // What the pages show as notavailable: no usable listing of the friend.
  BrowseEntry top;
  // Only the success of this look-up counts; top is not used afterwards. A true result implies
  // known, and known implies both tables are open, which is what allows browse to be used without
  // a test further down.
  const bool read =
      known && (contact.indexing == 0 || contact.indexing == 1) && browse->FindEntry(contact.nick, "", top);
  if (!read) {
    // takeUnread excuses an unread listing, not an unknown friend: without a contact row or a nick
    // the request is refused all the same.
    if (known && takeUnread) return std::nullopt;
    Log("BROWSE: " + LogExcerpt(path) + " of " + LogExcerpt(userId) +
        " is not queued: the friend's listing is not read yet");
    return Queued::kNotListed;
  }
  BrowseEntry entry;
  // The entry must be of the kind asked for: a path asked for as a file that is now a folder
  // counts as gone. The status limit applies to files alone; a folder passes whatever its status.
  if (browse->FindEntry(contact.nick, path, entry) && entry.IsFolder() == folder &&
      (folder || entry.status < BrowseDb::kStatusLocalOnly)) {
    listed = std::move(entry);
    return std::nullopt;
  }
  Log("BROWSE: " + LogExcerpt(path) + " of " + LogExcerpt(userId) +
      " is not queued: the friend's listing no longer holds it");
  return Queued::kGone;
}

// The download check comes first, so a file already fetched is reported as kDownloaded even when
// the friend no longer lists it. If the page says 1000 bytes and the listing 1200, 1200 is queued;
// without a listed entry the page's size stands.
BrowseSearchView::Queued KyCoreBrowseSearchView::QueueFile(const std::string& userId, const std::string& path,
                                                           std::int64_t size, int priority, const std::string& hash) {
  BrowseEntry file;
  file.path = path;
  file.size = size;
  if (m_core.IsFileDownloaded(userId, file, hash)) return Queued::kDownloaded;
  TransferQueueEntry entry(path, size, priority);
  // A search finds files in listings not read yet: those are queued as found.
  std::optional<BrowseEntry> listed;
  if (const auto refused = RefusalFor(userId, path, false, true, listed)) return *refused;
  // The listing knows the file's size better than the page that asks.
  if (listed && listed->size != entry.size) entry.size = listed->size;
  if (m_core.QueueDownload(userId, entry, false, true)) return Queued::kQueued;
  Log("BROWSE: the download queue did not take " + LogExcerpt(path) + " of " + LogExcerpt(userId));
  return Queued::kRefused;
}

// Both counts are zeroed before any check, so a refusal leaves the caller with 0 and 0. Unlike
// QueueFile, this passes takeUnread as false: an unread listing gives kNotListed.
BrowseSearchView::Queued KyCoreBrowseSearchView::QueueFolder(const std::string& userId, const std::string& path,
                                                             std::uint32_t mask, int& files, int& folders) {
  files = 0;
  folders = 0;
  std::optional<BrowseEntry> listed;
  if (const auto refused = RefusalFor(userId, path, true, false, listed)) return *refused;
  if (m_core.QueueFilesFromXml(userId, path, static_cast<int>(mask), files, folders)) return Queued::kQueued;
  Log("BROWSE: the folder " + LogExcerpt(path) + " of " + LogExcerpt(userId) + " could not be queued");
  return Queued::kRefused;
}

bool KyCoreBrowseSearchView::CheckIfSearchWasCompeted() { return m_core.CheckIfSearchWasCompeted(); }

void KyCoreBrowseSearchView::ClearSearchState() { m_core.ClearSearchState(); }

void KyCoreBrowseSearchView::StartSearch(const std::string& userId, const std::string& query) {
  m_core.StartSearch(userId, query);
}

std::pair<std::size_t, std::size_t> KyCoreBrowseSearchView::GetSearchUserCounts() {
  return m_core.GetSearchUserCounts();
}

std::map<std::string, BrowseSearchView::SearchProgress> KyCoreBrowseSearchView::GetSearchProgress() {
  std::map<std::string, SearchProgress> progress;
  for (const auto& [user, state] : m_core.GetSearchProgress()) {
    // Filled by position, in the order progress, files, stopped; the order must match
    // SearchProgress.
    progress[user] = {state.progress, state.files, state.stopped};
  }
  return progress;
}

void KyCoreBrowseSearchView::FlagUserEntries(const std::string& userId) { m_core.FlagUserEntries(userId); }

// The core applies offset and limit. The total is copied from its page and not counted from the
// results converted here.
BrowseSearchView::SearchPage KyCoreBrowseSearchView::GetSearchResults(std::size_t offset, std::size_t limit) {
  const FriendSearch::Page found = m_core.GetSearchResults(offset, limit);
  SearchPage page;
  page.total = found.total;
  for (const FriendSearch::Result& result : found.results) page.results.push_back({result.userId, result.file});
  return page;
}

int KyCoreBrowseSearchView::GetFeedEntries(const std::string& userId, const SearchResultRow& file) {
  return m_core.GetFeedEntries(userId, file);
}
