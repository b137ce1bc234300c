// Browsing a friend: the request, the pieces of the answer written into the
// friend's listing file, and the hand-over of the complete listing to the
// listing sink. A piece is taken only from the friend that was asked (the
// message handler checks it against the request) and only while the
// request's chunk record lives; one that cannot be unpacked, would pass the
// listing's cap or cannot be written ends the request, and the partial
// listing is never handed on. A friend's share notification browses it.
#include <algorithm>
#include <filesystem>

#include "base/Compression.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "client/BrowseListingSink.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/Env.h"
#include "protocol/ClientMessages.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"

namespace {

// A request older than this without any piece may be made again.
constexpr std::int64_t kRequestRetrySeconds = 30;

// The service relays a friend's id as it holds it; requests may use another case.
std::string BrowseKey(const std::string& userId) { return AsciiLower(userId); }

}  // namespace

// Gives an empty string when no settings table is open; RequestBrowse then tests the path built
// from it.
std::string KyCore::ServerDir() {
  SettingsStore* store = OpenTable<SettingsStore>();
  return store ? store->GetServerDir() : std::string();
}

std::uint64_t KyCore::BrowseListingLimit() {
  SettingsStore* store = OpenTable<SettingsStore>();
  const std::int64_t limit = store ? store->GetInt64(kBrowseListingLimitKey) : -1;
  // Zero, a negative setting or no settings table gives the default. Testing the sign before the
  // cast keeps a negative number from turning into a huge unsigned limit.
  return limit > 0 ? static_cast<std::uint64_t>(limit) : kDefaultBrowseListingLimit;
}

// Returns true only when the friend was really asked; false means no database, no usable listing
// path, or a request still under way.
bool KyCore::RequestBrowse(const std::string& userId, bool fromShareNotification, bool full) {
  KyContactList* contacts = GetContactList();
  if (!contacts) {
    Log("RequestBrowse: no user database is open; " + userId + " is not asked");
    return false;
  }
  const std::string listing = BrowseListingFile::ListingPath(ServerDir(), userId);
  if (listing.empty()) return false;
  const std::string key = BrowseKey(userId);
  const std::int64_t now = platform::GetEnv().UnixTime();
  MutexLock lock(m_browseLock);
  // A complete request blocks a new one at any age, since its listing is being read. Otherwise the
  // age counts from the last piece, because each piece renews the time: after a piece at second
  // 100, a request at 130 is refused and one at 131 replaces the old.
  auto found = m_mapBrowseRequests.find(key);
  if (found != m_mapBrowseRequests.end() &&
      (found->second.complete != 0 || now - found->second.time <= kRequestRetrySeconds)) {
    Log("RequestBrowse: a request to " + userId + " is under way");
    return false;
  }
  m_mapBrowseRequests[key] = BrowseRequestState{0, 0, fromShareNotification ? 1u : 0u, 0, now};
  std::error_code error;
  std::filesystem::remove(listing, error);
  BrowseChunkInfo& chunks = m_mapBrowseChunksInfo[key];
  // A fresh record drops the counters and the file of an earlier attempt. ProcessBrowseResult
  // relies on total being 0 to recognise the first piece.
  chunks = BrowseChunkInfo{};
  chunks.time = now;
  ContactInfo contact;
  contact.Reset(userId);
  // With full, or when the contact has no row, last_browse goes out as Reset left it, so the
  // friend is not told of an earlier listing.
  if (!full && !contacts->GetUserInfo(contact)) contact.Reset(userId);
  Log("RequestBrowse: asking " + userId + " for its listing" + (full ? " (full)" : ""));
  // Sent with the lock held and both records in place, so an answer, which is handled under the
  // same lock, finds them.
  SendBrowseRequest(this, userId, contact.last_browse, contact.uuid);
  return true;
}

// Takes no lock itself: the caller must hold m_browseLock. Both records are gone afterwards, so
// references and iterators to them are invalid and the caller has to return at once.
void KyCore::FailBrowse(const std::string& key, const std::string& why) {
  Log("ProcessBrowseResult: the browse of " + key + " failed: " + why + "; the listing is dropped");
  // The record's file removes its partial listing.
  m_mapBrowseChunksInfo.erase(key);
  m_mapBrowseRequests.erase(key);
}

// The first piece carries the number of pieces as its chunkNo, and the later ones are numbered
// from 1. With three pieces the numbers arrive as 3, 1, 2: the first sets total to 3 and asks for
// 1, piece 1 asks for 2, and after piece 2 next is 3, which is not below total, so the listing is
// completed. A first piece numbered 1 completes it at once.
bool KyCore::ProcessBrowseResult(const std::string& sender, const std::string& compressed, std::int32_t chunkNo) {
  Log("browse result from " + sender);
  const std::string key = BrowseKey(sender);
  const std::uint64_t limit = BrowseListingLimit();
  const std::string serverDir = ServerDir();
  std::string path;
  std::uint64_t bytes = 0;
  {
    MutexLock lock(m_browseLock);
    auto chunk = m_mapBrowseChunksInfo.find(key);
    // A piece without a chunk record is dropped and the request left alone, so a late piece cannot
    // end a request whose listing is already being read.
    if (chunk == m_mapBrowseChunksInfo.end()) {
      Log("no entry in m_mapBrowseChunksInfo for " + sender);
      return false;
    }
    auto state = m_mapBrowseRequests.find(key);
    // Zero has to be refused here: stored as total it would make the next piece look like the
    // first again.
    if (state == m_mapBrowseRequests.end() || chunkNo < 1) {
      FailBrowse(key, "piece " + std::to_string(chunkNo) + " came for no request");
      return false;
    }
    BrowseChunkInfo& info = chunk->second;
    std::string text;
    const std::uint64_t room = limit - info.unpacked;
    if (!UncompressString(compressed, text,
                          static_cast<std::size_t>(std::min<std::uint64_t>(kMaxDecompressedChunk, room)))) {
      FailBrowse(key, "piece " + std::to_string(chunkNo) + " could not be unpacked within the listing's limit of " +
                          std::to_string(limit) + " bytes");
      return false;
    }
    // The file is opened only after the first piece has been unpacked, so an unreadable first
    // piece creates none.
    if (info.total == 0) {
      info.total = static_cast<std::uint32_t>(chunkNo);
      info.file = std::make_unique<BrowseListingFile>();
      if (!info.file->Open(serverDir, sender, limit)) {
        FailBrowse(key, "the listing file could not be made");
        return false;
      }
    } else {
      info.last = static_cast<std::uint32_t>(chunkNo);
    }
    if (!info.file->Append(text)) {
      FailBrowse(key, "piece " + std::to_string(chunkNo) + " could not be written");
      return false;
    }
    info.unpacked += text.size();
    state->second.receiving = 1;
    // Renewing the time keeps RequestBrowse from replacing a transfer that is still moving.
    state->second.time = platform::GetEnv().UnixTime();
    const std::uint32_t next = info.last + 1;
    if (next < info.total) {
      SendBrowseNextRequest(this, sender, static_cast<std::int32_t>(next));
      return true;
    }
    // Commit must precede the erase below, because the record's file removes a listing that is
    // still partial. Path and size are copied out first, since the erase destroys info.
    if (!info.file->Commit()) {
      FailBrowse(key, "the listing file could not be completed");
      return false;
    }
    state->second.complete = 1;
    path = info.file->Path();
    bytes = info.file->Size();
    m_mapBrowseChunksInfo.erase(chunk);
  }
  Log("Completed transfer of all browse information from " + sender);
  // Runs with m_browseLock released, since EndBrowse, called here and by the worker that reads the
  // listing, takes it itself.
  if (!m_services.browseListingSink->OnListingComplete(*this, sender, path, bytes)) {
    Log("ProcessBrowseResult: the listing of " + sender + " could not be handed on");
    // Without this the request would stay complete and block each later browse of the friend.
    EndBrowse(sender);
  }
  return true;
}

// Reads the share flag before erasing the request. A second call finds no request and returns
// false, so ending twice does no harm.
bool KyCore::EndBrowse(const std::string& userId) {
  MutexLock lock(m_browseLock);
  auto found = m_mapBrowseRequests.find(BrowseKey(userId));
  if (found == m_mapBrowseRequests.end()) return false;
  const bool fromShare = found->second.fromShare != 0;
  m_mapBrowseRequests.erase(found);
  return fromShare;
}

bool KyCore::GetBrowseRequestState(const std::string& userId, BrowseRequestState& state) {
  MutexLock lock(m_browseLock);
  auto found = m_mapBrowseRequests.find(BrowseKey(userId));
  if (found == m_mapBrowseRequests.end()) return false;
  state = found->second;
  return true;
}

// The first piece only announces the total, so it is left out of the count. With total 3, progress
// is 0 after the first piece and 0.5 after piece 1; piece 2 removes the record and the result is 0
// again, so completion must be read from the request state. The test for total <= 1 also avoids a
// division by zero.
double KyCore::GetBrowseProgress(const std::string& userId) {
  MutexLock lock(m_browseLock);
  auto found = m_mapBrowseChunksInfo.find(BrowseKey(userId));
  if (found == m_mapBrowseChunksInfo.end() || found->second.total <= 1) return 0.0;
  return static_cast<double>(found->second.last) / static_cast<double>(found->second.total - 1);
}

bool KyCore::OnAlbumsList(const std::string& userId, const std::string& compressed) {
  BrowseDb* browse = OpenTable<BrowseDb>();
  if (!browse) return false;
  const std::string key = BrowseKey(userId);
  {
    // A friend's album list comes with its answer to a browse request.
    MutexLock lock(m_browseLock);
    if (m_mapBrowseRequests.find(key) == m_mapBrowseRequests.end()) {
      Log("BROWSE: album list from " + userId + " came for no request");
      return false;
    }
  }
  std::string albums;
  if (!UncompressString(compressed, albums, kMaxDecompressedChunk)) {
    Log("BROWSE: the album list of " + userId + " could not be unpacked");
    return false;
  }
  const bool stored = browse->ReplaceAlbumsOfUser(albums, userId);
  if (!stored) Log("BROWSE: the album list of " + userId + " was not stored");
  // The Photos page shows each album by its cover before any is opened.
  if (stored) QueueAlbumCovers(userId, browse->GetAlbumsOfUser(userId));
  // The lock was released while the list was unpacked and stored, so the request may have ended
  // meanwhile and is looked up again. albumList is set even when storing failed.
  MutexLock lock(m_browseLock);
  auto state = m_mapBrowseRequests.find(key);
  if (state != m_mapBrowseRequests.end()) state->second.albumList = 1;
  return stored;
}

void KyCore::ClearBrowseRequestState(const std::string& userId) {
  const std::string key = BrowseKey(userId);
  MutexLock lock(m_browseLock);
  auto state = m_mapBrowseRequests.find(key);
  // A listing being read ends its request itself.
  if (state == m_mapBrowseRequests.end() || state->second.complete != 0) return;
  // Both records go under one lock; pieces that still arrive then find no chunk record and are
  // dropped.
  m_mapBrowseRequests.erase(state);
  m_mapBrowseChunksInfo.erase(key);
}

bool KyCore::IsContactOnline(const std::string& userId) {
  KyContactList* contacts = GetContactList();
  // Without a connection the stored status says nothing about now, so it is not consulted.
  if (!m_bConnected.load() || !contacts || userId.empty()) return false;
  ContactInfo contact;
  contact.Reset(userId);
  return contacts->GetUserInfo(contact) && contact.status == 2;
}

// The result tells whether the notification was accepted, not whether a browse was started: it is
// true even when RequestBrowse refuses because one is under way. That earlier request keeps its
// own share flag.
bool KyCore::OnShareNotification(const std::string& userId) {
  KyContactList* contacts = GetContactList();
  SettingsStore* settings = OpenTable<SettingsStore>();
  if (!contacts || !settings || settings->GetReceiveShare() == 0 || !contacts->IsInContactList(userId)) {
    Log("BROWSE: the share notification of " + LogExcerpt(userId) + " is answered \"rejected\"");
    SendShareResponse(this, userId, true);
    return false;
  }
  Log("BROWSE: " + LogExcerpt(userId) + " shares something new; browsing it");
  // A browse under way already brings what is new.
  RequestBrowse(userId, true, false);
  return true;
}
