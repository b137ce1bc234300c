/*
 * Translates between the plain values the web pages use and the Boost times and database records
 * of the controller. A feed request turns its seconds into a time period, lets the core fill a
 * local container and returns a converted copy, so no state is kept here between calls. On the way
 * out, counts and sizes below zero become 0 and event times are cut to 32 bits. Failed feed reads
 * are not passed on: the page gets whatever was read, perhaps nothing.
 */
#include "client/KyCoreStatusView.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <climits>

#include "base/Logger.h"
#include "client/KyCore.h"
#include "peers/BrowseEntry.h"
#include "peers/FeedBucket.h"

namespace {

// The reverse of Window for whole seconds; any fraction is dropped.
std::int64_t Seconds(const boost::posix_time::ptime& when) {
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return (when - epoch).total_seconds();
}

// Half-open, so 100 to 200 takes in 100 but not 200. With "to" equal to or before "from" the
// period is null, and the core's share and album queries then return nothing.
boost::posix_time::time_period Window(std::int64_t from, std::int64_t to) {
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return {epoch + boost::posix_time::seconds(from), epoch + boost::posix_time::seconds(to)};
}

// Without the test a -1 would turn into 4294967295 in the cast.
std::uint32_t Count(int value) { return value > 0 ? static_cast<std::uint32_t>(value) : 0; }

// Holds the value at the nearest bound instead of letting it wrap: 2147483648 becomes 2147483647,
// not a negative time.
std::int32_t Clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::max<std::int64_t>(INT32_MIN, std::min<std::int64_t>(INT32_MAX, value)));
}

StatusView::FeedEntry ToFeedEntry(const BrowseEntry& entry) {
  StatusView::FeedEntry out;
  out.status = Count(entry.status);
  out.folder = entry.IsFolder();
  out.folders = Count(entry.folders);
  out.files = Count(entry.files);
  out.hash = entry.hash;
  out.path = entry.path;
  // The same guard as in Count, for a 64-bit size.
  out.size = entry.size > 0 ? static_cast<std::uint64_t>(entry.size) : 0;
  out.added = entry.dateAdd;
  return out;
}

std::vector<StatusView::FeedEntry> ToFeedEntries(const std::vector<BrowseEntry>& entries) {
  std::vector<StatusView::FeedEntry> out;
  out.reserve(entries.size());
  for (const BrowseEntry& entry : entries) out.push_back(ToFeedEntry(entry));
  return out;
}

}  // namespace

std::map<std::string, std::string> KyCoreStatusView::GetStatistics(bool topUploads) {
  std::map<std::string, std::string> items;
  m_core.GetStatisticsXml(topUploads, items);
  return items;
}

void KyCoreStatusView::ResetStatistics() { m_core.ResetStatistics(); }

std::vector<StatusView::FeedPeriod> KyCoreStatusView::BuildFeed(std::uint32_t interval, std::uint32_t start,
                                                                std::uint32_t offset, std::uint32_t limit,
                                                                const std::string& userId) {
  std::vector<FeedBucket> buckets;
  // The result is dropped on purpose of the return type, which has no room for it: after a failed
  // read the periods are still returned, with the parts that could be filled.
  m_core.BuildFeedBuckets(interval, start, offset, limit, userId, buckets);
  std::vector<FeedPeriod> periods;
  periods.reserve(buckets.size());
  for (const FeedBucket& bucket : buckets) {
    // The reference is used only within this round, before the next emplace_back.
    FeedPeriod& period = periods.emplace_back();
    period.begin = Seconds(bucket.period.begin());
    period.end = Seconds(bucket.period.end());
    for (const auto& [user, member] : bucket.members) {
      FeedShares& shares = period.shares[user];
      shares.entries = ToFeedEntries(member.entries);
      shares.folders = member.folders;
      shares.files = member.files;
      shares.size = member.size > 0 ? static_cast<std::uint64_t>(member.size) : 0;
    }
    for (const auto& [user, albums] : bucket.albums) period.albums[user] = {albums.albums, albums.count};
    // Both sides are indexed by the same kind number, so the page's event kinds must keep the
    // order of the bucket's.
    for (int kind = 0; kind < kEventKinds; ++kind) {
      for (const auto& [user, time] : bucket.eventTimes[kind]) period.events[kind][user] = Clamp32(time);
      period.eventCounts[kind] = bucket.eventCounts[kind];
    }
  }
  return periods;
}

// An unknown user, a null window and a failed read all look to the page like a period without new
// shares: an empty list.
std::vector<StatusView::FeedEntry> KyCoreStatusView::GetFeedShares(std::int64_t from, std::int64_t to,
                                                                   const std::string& userId,
                                                                   const std::string& path) {
  std::vector<BrowseEntry> entries;
  m_core.GetFeedShares(Window(from, to), userId, path, entries);
  return ToFeedEntries(entries);
}

std::vector<AlbumInfo> KyCoreStatusView::GetFeedAlbums(std::int64_t from, std::int64_t to, const std::string& userId) {
  std::vector<AlbumInfo> albums;
  m_core.GetFeedAlbums(Window(from, to), userId, albums);
  return albums;
}

std::map<std::string, std::int32_t> KyCoreStatusView::GetFeedInvites(std::int64_t from, std::int64_t to,
                                                                     const std::string& kind) {
  std::map<std::string, std::int32_t> times;
  m_core.GetFeedInvites(Window(from, to), kind, times);
  return times;
}

int KyCoreStatusView::GetPasswordChangeResult() { return m_core.GetPasswordChangeResult(); }

void KyCoreStatusView::SetPasswordChangeResult(int result) { m_core.SetPasswordChangeResult(result); }

// The session may still drop between the check and the sending, so the core's own result decides
// as well: 1 alone counts as sent.
bool KyCoreStatusView::SendPasswordProperty() {
  if (!m_core.IsConnected()) {
    Log("PASSWORD: no session with the service to send the new password on");
    return false;
  }
  return m_core.SendPasswordProperty() == 1;
}
