#include "base/LogTally.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"

namespace {

// One line at once, then at most one an interval with what came since, and
// the rest when flushed; nothing is lost and nothing counted twice.
TEST(LogTally, ALineAtOnceThenAtMostOneAnIntervalAndTheRestWhenFlushed) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  LogCapture log;
  LogTally tally("TALLY: counted", {"fast", "refused"}, std::chrono::seconds(60));
  struct Step {
    int advance;  // seconds
    int kind;     // -1 flushes
  };
  const Step steps[] = {
      {0, 0},   // at once
      {0, 1},   // within the interval: counted
      {0, 0},
      {0, 0},
      {59, 1},
      {1, 0},   // the interval is over: what came since
      {0, -1},  // nothing left to say
      {30, 1},  // counted
      {0, -1},  // said once
      {0, -1},
  };
  for (const Step& step : steps) {
    env.Advance(std::chrono::seconds(step.advance));
    if (step.kind < 0) {
      tally.Flush();
    } else {
      tally.Count(static_cast<std::size_t>(step.kind));
    }
  }
  EXPECT_EQ(log.Matching("TALLY: "), (std::vector<std::string>{"TALLY: counted: 1 fast",
                                                                "TALLY: counted: 3 fast, 2 refused",
                                                                "TALLY: counted: 1 refused"}));
  EXPECT_EQ(LogTally::NamedCounts({0, 0}, {"fast", "refused"}), "");
}

// What is counted after a line reaches the log once its interval is over,
// though nothing more comes (FlushDue, which the client's timer calls), and
// what is left when the tally goes.
TEST(LogTally, CountsReachTheLogWithinTheirIntervalWithoutAnotherEventAndWhenTheTallyGoes) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  LogCapture log;
  {
    LogTally minute("TALLY: a minute", {"closes"}, std::chrono::seconds(60));
    LogTally hour("TALLY: an hour", {"closes"}, std::chrono::hours(1));
    for (LogTally* tally : {&minute, &hour}) {
      for (int i = 0; i < 3; ++i) tally->Count();
    }
    env.Advance(std::chrono::seconds(59));
    LogTally::FlushDue();
    EXPECT_EQ(log.Count("TALLY: "), 2) << "the lines at once only";
    env.Advance(std::chrono::seconds(1));
    LogTally::FlushDue();
    LogTally::FlushDue();
    EXPECT_EQ(log.Matching("TALLY: a minute"),
              (std::vector<std::string>{"TALLY: a minute: 1 closes", "TALLY: a minute: 2 closes"}));
    EXPECT_EQ(log.Matching("TALLY: an hour"), std::vector<std::string>{"TALLY: an hour: 1 closes"});
    minute.Count();
  }
  EXPECT_EQ(log.Matching("TALLY: a minute").back(), "TALLY: a minute: 1 closes");
  EXPECT_EQ(log.Matching("TALLY: an hour"),
            (std::vector<std::string>{"TALLY: an hour: 1 closes", "TALLY: an hour: 2 closes"}));
}

TEST(LogTally, CountsFromSeveralThreadsAllReachTheLog) {
  LogCapture log;
  LogTally tally("TALLY: from threads", {"events"}, std::chrono::seconds(0));
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) tally.Count();
    });
  }
  for (auto& thread : threads) thread.join();
  tally.Flush();
  EXPECT_EQ(log.Counted("TALLY: from threads", "events"), kThreads * kEach);
}

}  // namespace
