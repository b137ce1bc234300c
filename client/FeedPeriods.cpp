/*
 * Computes time spans that go back from now, newest first, with all lengths given in hours. Build
 * places the newest span and then steps back by the interval until start or kMaxPeriods is
 * reached. Intervals of whole days are reckoned on the local calendar, so their edges keep their
 * clock time across a 23 or 25 hour day; other intervals are plain sums of seconds.
 */
#include "client/FeedPeriods.h"

#include <ctime>

namespace {

constexpr std::int64_t kHour = 3600;

std::tm Local(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// The same local clock time `days` calendar days later (earlier for a negative count).
std::int64_t AddDays(std::int64_t when, int days) {
  std::tm local = Local(when);
  // mktime accepts a day outside the month: one day before March 1 is day 0, which becomes the
  // last day of February.
  local.tm_mday += days;
  local.tm_isdst = -1;  // the other day's own offset
  return static_cast<std::int64_t>(std::mktime(&local));
}

// The local midnight that begins the day of `when`, `days` calendar days later.
std::int64_t Midnight(std::int64_t when, int days) {
  std::tm local = Local(when);
  local.tm_mday += days;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace

std::vector<FeedPeriods::Span> FeedPeriods::Build(std::uint32_t interval, std::uint32_t start, std::uint32_t offset,
                                                   std::int64_t now) {
  std::vector<Span> periods;
  // offset < start is tested first so that the unsigned subtraction cannot wrap. At least one full
  // interval must fit: start 24, offset 12 and interval 24 give no periods.
  if (!(offset < start && interval > 0 && start - offset >= interval)) return periods;
  const std::tm local = Local(now);
  const std::int64_t hour = local.tm_hour;
  // The start of the current hour on the local clock (whole-hour zones).
  const std::int64_t currentHour = now - local.tm_min * 60 - local.tm_sec;
  const bool wholeDays = interval % 24 == 0;
  const int days = static_cast<int>(interval / 24);
  const std::int64_t length = std::int64_t{interval} * kHour;

  Span period;
  if (offset > 0 && (!wholeDays || offset > hour)) {
    if (!wholeDays) {
      // At 10:30 with interval 6 and offset 12, the span begins 18 hours before 11:00, at 17:00
      // yesterday, and ends at 23:00.
      period.begin = currentHour + kHour - (std::int64_t{interval} + offset) * kHour;
      period.end = period.begin + length;
    } else {
      // Here the offset reaches back past today's midnight. At 10:30 with interval 24 and offset
      // 12, the sum steps back 12 hours to 22:30 yesterday, so the span is the whole of yesterday.
      period.begin = Midnight(now - (std::int64_t{interval} + offset - 24) * kHour, 0);
      period.end = Midnight(period.begin, days);
    }
  } else {
    period.begin = wholeDays ? Midnight(now, 1 - days) : currentHour + kHour - length;
    period.end = now - std::int64_t{offset} * kHour;
  }
  // The span can be empty: at exactly 05:00:00 with interval 24 and offset 5, it would both begin
  // and end at midnight.
  if (period.end <= period.begin) return periods;
  periods.push_back(period);

  // k counts the hours back from now that are covered so far; 64 bits keep the sum of two 32-bit
  // values from overflowing.
  for (std::uint64_t k = std::uint64_t{offset} + interval; k < start && periods.size() < kMaxPeriods;) {
    if (wholeDays) {
      period = {AddDays(period.begin, -days), AddDays(period.end, -days)};
    } else {
      period = {period.begin - length, period.end - length};
    }
    k += interval;
    // Trims the oldest span to start: with interval 6, offset 0 and start 15, k goes 6, 12, 18,
    // and the third span begins 3 hours later.
    if (k > start) period.begin += static_cast<std::int64_t>(k - start) * kHour;
    if (period.end <= period.begin) break;
    periods.push_back(period);
  }
  return periods;
}
