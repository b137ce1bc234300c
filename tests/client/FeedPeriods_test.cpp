// The feed's periods on a local clock with daylight-saving time: the
// ranges that give none, the hour and day alignments, the cut of the
// oldest period, the calendar-day steps across both changes of the clock,
// and the cap on how many a range can make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "client/FeedPeriods.h"

namespace {

using Span = FeedPeriods::Span;

// Seconds since 1970 of a UTC clock reading.
std::int64_t Utc(int year, int month, int day, int hour, int minute = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return static_cast<std::int64_t>(timegm(&t));
}

class FeedPeriodsTest : public ::testing::Test {
 protected:
  // Central European time: UTC+1, UTC+2 from the last Sunday of March
  // (02:00) to the last Sunday of October (03:00).
  FeedPeriodsTest() {
    const char* before = std::getenv("TZ");
    if (before) m_before = before;
    m_hadTz = before != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  ~FeedPeriodsTest() override {
    if (m_hadTz) {
      setenv("TZ", m_before.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  bool m_hadTz = false;
  std::string m_before;
};

// 14:20 on 15 January, local winter time.
const std::int64_t kWinterAfternoon = Utc(2026, 1, 15, 13, 20);

TEST_F(FeedPeriodsTest, RangesWithoutAWholePeriodGiveNone) {
  struct Case {
    std::uint32_t interval, start, offset;
  };
  const Case cases[] = {{0, 24, 0}, {1, 24, 24}, {1, 24, 30}, {5, 12, 8}, {24, 23, 0}};
  for (const Case& c : cases) {
    EXPECT_TRUE(FeedPeriods::Build(c.interval, c.start, c.offset, kWinterAfternoon).empty())
        << c.interval << " " << c.start << " " << c.offset;
  }
}

TEST_F(FeedPeriodsTest, HoursAlignToTheLocalClockAndTheOldestIsCutAtTheStart) {
  const std::vector<Span> hours = FeedPeriods::Build(1, 24, 0, kWinterAfternoon);
  ASSERT_EQ(hours.size(), 24u);
  EXPECT_EQ(hours[0], (Span{Utc(2026, 1, 15, 13), Utc(2026, 1, 15, 13, 20)}));
  EXPECT_EQ(hours[1], (Span{Utc(2026, 1, 15, 12), Utc(2026, 1, 15, 12, 20)}));
  EXPECT_EQ(hours[23], (Span{Utc(2026, 1, 14, 14), Utc(2026, 1, 14, 14, 20)}));

  EXPECT_EQ(FeedPeriods::Build(5, 12, 0, kWinterAfternoon),
            (std::vector<Span>{{Utc(2026, 1, 15, 9), Utc(2026, 1, 15, 13, 20)},
                               {Utc(2026, 1, 15, 4), Utc(2026, 1, 15, 8, 20)},
                               // k reaches 15: three hours cut off the begin.
                               {Utc(2026, 1, 15, 2), Utc(2026, 1, 15, 3, 20)}}));

  // Beginning three hours back: whole periods.
  EXPECT_EQ(FeedPeriods::Build(2, 7, 3, kWinterAfternoon),
            (std::vector<Span>{{Utc(2026, 1, 15, 9), Utc(2026, 1, 15, 11)},
                               {Utc(2026, 1, 15, 7), Utc(2026, 1, 15, 9)}}));
}

TEST_F(FeedPeriodsTest, DaysRunFromLocalMidnights) {
  EXPECT_EQ(FeedPeriods::Build(24, 72, 0, kWinterAfternoon),
            (std::vector<Span>{{Utc(2026, 1, 14, 23), kWinterAfternoon},
                               {Utc(2026, 1, 13, 23), Utc(2026, 1, 14, 13, 20)},
                               {Utc(2026, 1, 12, 23), Utc(2026, 1, 13, 13, 20)}}));
  // Two days back, past the current day's 14 hours: whole days.
  EXPECT_EQ(FeedPeriods::Build(24, 120, 48, kWinterAfternoon),
            (std::vector<Span>{{Utc(2026, 1, 12, 23), Utc(2026, 1, 13, 23)},
                               {Utc(2026, 1, 11, 23), Utc(2026, 1, 12, 23)},
                               {Utc(2026, 1, 10, 23), Utc(2026, 1, 11, 23)}}));
  // A week at a time.
  EXPECT_EQ(FeedPeriods::Build(168, 336, 0, kWinterAfternoon),
            (std::vector<Span>{{Utc(2026, 1, 8, 23), kWinterAfternoon},
                               {Utc(2026, 1, 1, 23), Utc(2026, 1, 8, 13, 20)}}));
}

TEST_F(FeedPeriodsTest, DaysStayOnMidnightAcrossTheChangesOfTheClock) {
  // 10:00 on the Monday after the clocks went forward (29 March 2026).
  EXPECT_EQ(FeedPeriods::Build(24, 72, 0, Utc(2026, 3, 30, 8)),
            (std::vector<Span>{{Utc(2026, 3, 29, 22), Utc(2026, 3, 30, 8)},
                               {Utc(2026, 3, 28, 23), Utc(2026, 3, 29, 8)},
                               {Utc(2026, 3, 27, 23), Utc(2026, 3, 28, 9)}}));
  // 10:00 on the Monday after the clocks went back (25 October 2026).
  EXPECT_EQ(FeedPeriods::Build(24, 72, 0, Utc(2026, 10, 26, 9)),
            (std::vector<Span>{{Utc(2026, 10, 25, 23), Utc(2026, 10, 26, 9)},
                               {Utc(2026, 10, 24, 22), Utc(2026, 10, 25, 9)},
                               {Utc(2026, 10, 23, 22), Utc(2026, 10, 24, 8)}}));
  // Whole past days across the change: the short day has 23 hours.
  EXPECT_EQ(FeedPeriods::Build(24, 96, 24, Utc(2026, 3, 30, 8)),
            (std::vector<Span>{{Utc(2026, 3, 28, 23), Utc(2026, 3, 29, 22)},
                               {Utc(2026, 3, 27, 23), Utc(2026, 3, 28, 23)},
                               {Utc(2026, 3, 26, 23), Utc(2026, 3, 27, 23)}}));
}

TEST_F(FeedPeriodsTest, NoRangeMakesMoreThanTheCap) {
  EXPECT_EQ(FeedPeriods::Build(1, UINT32_MAX, 0, kWinterAfternoon).size(), FeedPeriods::kMaxPeriods);
  EXPECT_EQ(FeedPeriods::Build(24, UINT32_MAX, UINT32_MAX - 48, kWinterAfternoon).size(), 2u);
}

}  // namespace
