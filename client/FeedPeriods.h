#pragma once
// The periods of the activity feed: the range from `start` to `offset` hours
// back from now cut into periods of `interval` hours, newest first, aligned
// to the local clock's hours or, when the interval is whole days, to local
// midnights. Whole days step back by calendar days, so a change to or from
// daylight-saving time moves no period off midnight. Local time is the C
// library's (the TZ variable).
#include <cstddef>
#include <cstdint>
#include <vector>

class FeedPeriods {
 public:
  // [begin, end) in seconds since 1970.
  struct Span {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool operator==(const Span&) const = default;
  };
  // No more periods are made, whatever the range; the pages ask for far fewer.
  static constexpr std::size_t kMaxPeriods = 4096;

  // Nothing unless offset < start, interval > 0 and start - offset >= interval.
  // The first period ends now - offset (or, when offset reaches past the
  // current hour or day, is a whole one); the oldest is cut at start.
  static std::vector<Span> Build(std::uint32_t interval, std::uint32_t start, std::uint32_t offset, std::int64_t now);
};
