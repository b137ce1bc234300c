// The usage statistics and the activity feed that the pages ask for, and the
// folder tree count the database scans use.
#include <boost/date_time/posix_time/posix_time.hpp>
#include <climits>
#include <ctime>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/FeedPeriods.h"
#include "client/KyCore.h"
#include "platform/Env.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/FeedBucket.h"
#include "peers/KyContactList.h"
#include "settings/UserStatistics.h"

namespace {

// Reads the span's bounds as seconds since 1970-01-01 00:00, so a begin of 86400 becomes
// 1970-01-02 00:00. Boost periods are half-open: the end itself lies outside.
FeedPeriod ToFeedPeriod(const FeedPeriods::Span& span) {
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return FeedPeriod(epoch + boost::posix_time::seconds(span.begin), epoch + boost::posix_time::seconds(span.end));
}

}  // namespace

// Fills the map by emplace, which keeps a key that is already there: whatever the caller put in
// wins over the stored figures, and those win over the live counts added below. The connection
// counts need no statistics object, so they are given even without one.
void KyCore::GetStatisticsXml(bool topUploads, std::map<std::string, std::string>& items) {
  Log("Retrieving statistics for the user.");
  if (UserStatistics* statistics = GetUserStatistics()) {
    std::vector<std::pair<std::string, std::string>> stored;
    statistics->Report(stored, topUploads);
    for (auto& [name, value] : stored) items.emplace(name, std::move(value));
  }
  int outgoing = 0;
  int incoming = 0;
  CountTransferConnections(outgoing, incoming);
  items.emplace("NumOutgoingConnections", IntToStdString(outgoing));
  items.emplace("NumIncomingConnections", IntToStdString(incoming));
  // Until the shares are ready the three counts below read "-1", which a page can tell from a true
  // 0.
  UserStatistics* statistics = AreSharesReady() ? GetUserStatistics() : nullptr;
  const auto count = [&](std::uint32_t (UserStatistics::*get)()) {
    return statistics ? Int64ToStdString((statistics->*get)()) : std::string("-1");
  };
  items.emplace("NumSharedFiles", count(&UserStatistics::GetSharedFiles));
  items.emplace("NumSharedFolders", count(&UserStatistics::GetSharedFolders));
  items.emplace("NumPhotosAndVideos", count(&UserStatistics::GetNumPhotosVideos));
}

// Counts by thread name: a transfer thread must be registered under one of these two prefixes to
// show up in the figures.
void KyCore::CountTransferConnections(int& outgoing, int& incoming) {
  ThreadRegistry& registry = ThreadRegistry::Instance();
  outgoing = static_cast<int>(registry.FindThreadsMatching("^transfer-client-").size());
  incoming = static_cast<int>(registry.FindThreadsMatching("^transfer-server-").size());
}

void KyCore::ResetStatistics() {
  Log("Resetting user statistics.");
  if (UserStatistics* statistics = GetUserStatistics()) statistics->Reset();
}

// Makes one empty bucket per period, which the queries then fill in place. False means that at
// least one read failed; the buckets stay and may be filled in part.
bool KyCore::BuildFeedBuckets(std::uint32_t interval, std::uint32_t start, std::uint32_t offset, std::uint32_t limit,
                              const std::string& userId, std::vector<FeedBucket>& buckets) {
  buckets.clear();
  // The client's clock, which tests set; the periods are cut on the local clock.
  for (const FeedPeriods::Span& span : FeedPeriods::Build(interval, start, offset, platform::GetEnv().UnixTime())) {
    buckets.emplace_back(ToFeedPeriod(span));
  }
  // No periods means nothing to read, which counts as success even while no database is open.
  if (buckets.empty()) return true;
  // Beyond the int the queries take, a limit means "every one".
  const int rows = limit > static_cast<std::uint32_t>(INT32_MAX) ? -1 : static_cast<int>(limit);
  BrowseDb* browse = OpenTable<BrowseDb>();
  bool ok = browse && browse->GetFeedEntries(rows, userId, buckets);
  // Invitations belong to the feed of all users only, not to that of a single one. The call stands
  // before "&& ok" so that they are still filled in when the entries could not be read.
  if (userId.empty()) {
    KyContactList* contacts = GetContactList();
    ok = contacts && contacts->FillInvitationCounts(rows, buckets) && ok;
  }
  if (!ok) Log("FEED: the activity feed could not be read whole");
  return ok;
}

// The entries are looked up by nick, so the user id is first resolved through the contact list; an
// unknown user or one without a nick gives false and an empty list.
bool KyCore::GetFeedShares(const boost::posix_time::time_period& window, const std::string& userId,
                           const std::string& path, std::vector<BrowseEntry>& entries) {
  entries.clear();
  BrowseDb* browse = OpenTable<BrowseDb>();
  KyContactList* contacts = GetContactList();
  if (!browse || !contacts || window.is_null()) return false;
  ContactInfo info;
  info.Reset(userId);
  if (!contacts->GetUserInfo(info) || info.nick.empty()) return false;
  FeedMember member;
  const bool read = browse->GetNewEntries(window, info.nick, path, -1, member);
  if (!read) Log("FEED: the new entries of " + LogExcerpt(path) + " of " + LogExcerpt(userId) + " could not be read");
  // Handed over even after a failed read, so the caller may get entries along with false.
  entries = std::move(member.entries);
  return read;
}

// Has no result to return: a null window, an empty user id or a closed database leaves the list
// empty, and a failed read is only logged.
void KyCore::GetFeedAlbums(const boost::posix_time::time_period& window, const std::string& userId,
                           std::vector<AlbumInfo>& albums) {
  albums.clear();
  BrowseDb* browse = OpenTable<BrowseDb>();
  if (!browse || window.is_null() || userId.empty()) return;
  FeedAlbums found;
  if (!browse->GetNewAlbums(window, userId, -1, found)) Log("FEED: the new albums of " + userId + " could not be read");
  albums = std::move(found.albums);
}

