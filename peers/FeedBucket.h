#pragma once
// One period of the activity feed: what friends added in it (files and
// folders, albums) and the invitation and profile events that fell in it.
// The browse database fills the members and albums, the contact list the
// event times and counters.
#include <array>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peers/BrowseEntry.h"
#include "shares/AlbumInfo.h"

// The first and the last instant, both included; null when the last lies
// before the first. Queries compare it in whole seconds since 1970.
using FeedPeriod = boost::posix_time::time_period;

// What one friend added in one period.
struct FeedMember {
  // The newest entries at the top of what is new; a folder among them
  // carries in status, folders, files and size what was added below it.
  std::vector<BrowseEntry> entries;
  int folders = 0;
  int files = 0;
  std::int64_t size = 0;
};

// The albums one friend added in one period: the newest first, as many as
// the feed's limit; count covers all of them.
struct FeedAlbums {
  std::vector<AlbumInfo> albums;
  int count = 0;
};

struct FeedBucket {
  // The kinds of invitation and profile events, as KyContactList numbers them.
  enum EventKind { kAwaiting = 0, kRejected = 1, kInvited = 2, kProfileChange = 3, kEventKinds = 4 };

  explicit FeedBucket(const FeedPeriod& feedPeriod) : period(feedPeriod) {}

  FeedPeriod period;
  std::map<std::string, FeedMember> members;  // user id -> what the friend added
  // Per kind: user id -> the event's time (seconds since 1970), the newest
  // as many as the feed's limit.
  std::array<std::map<std::string, std::int64_t>, kEventKinds> eventTimes;
  std::map<std::string, FeedAlbums> albums;  // user id -> the friend's new albums
  // Per kind: every event of the period.
  std::array<int, kEventKinds> eventCounts{};
};
