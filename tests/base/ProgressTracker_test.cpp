/*
 * Tests the progress counter that a worker updates while another thread reads it. Steps applied to
 * a tracker are checked through the snapshot that Read returns, first for the bounds on done, then
 * for the name and current item. The last test runs a worker against a polling reader and requires
 * total, done and current to belong to the same moment.
 */
#include "base/ProgressTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace {

struct Case {
  const char* what;
  std::function<void(ProgressTracker&)> steps;
  std::int64_t total;
  std::int64_t done;
};

TEST(ProgressTracker, CountsStepsWithinBounds) {
  // Done stays between 0 and total. In the huge advance, 2 + INT64_MAX would overflow a signed
  // 64-bit sum, yet done must end at 5.
  const Case cases[] = {
      {"advance within total", [](ProgressTracker& t) { t.Start("a", 10); t.Advance(3); t.Advance(4); }, 10, 7},
      {"advance past total stops at total",
       [](ProgressTracker& t) { t.Start("a", 10); t.Advance(7); t.Advance(5); }, 10, 10},
      {"total 0 keeps done at 0", [](ProgressTracker& t) { t.Start("a", 0); t.Advance(4096); }, 0, 0},
      {"huge advance does not wrap",
       [](ProgressTracker& t) { t.Start("a", 5); t.Advance(2); t.Advance(INT64_MAX); }, 5, 5},
      {"reduce within done", [](ProgressTracker& t) { t.Start("a", 10); t.Advance(6); t.ReduceDone(2); }, 10, 4},
      {"reduce past done stops at 0",
       [](ProgressTracker& t) { t.Start("a", 10); t.Advance(3); t.ReduceDone(5); }, 10, 0},
      {"start after a finished job resets done",
       [](ProgressTracker& t) { t.Start("a", 4); t.Advance(4); t.Start("b", 9); }, 9, 0},
  };
  for (const Case& c : cases) {
    ProgressTracker tracker("fromme_file");
    c.steps(tracker);
    ProgressTracker::Snapshot s = tracker.Read();
    EXPECT_EQ(s.total, c.total) << c.what;
    EXPECT_EQ(s.done, c.done) << c.what;
  }
}

TEST(ProgressTracker, NamesAndItems) {
  ProgressTracker tracker("fromme_scan");
  EXPECT_EQ(tracker.Read().current, "");
  tracker.Start("/home/u/a.jpg", 3);
  tracker.SetName("album_scan");
  tracker.SetCurrent("/home/u/b.jpg");
  ProgressTracker::Snapshot s = tracker.Read();
  EXPECT_EQ(s.name, "album_scan");
  EXPECT_EQ(tracker.GetName(), "album_scan");
  EXPECT_EQ(s.current, "/home/u/b.jpg");
  EXPECT_EQ(s.total, 3);  // SetCurrent leaves the counts alone
  tracker.Start("", 0);
  EXPECT_EQ(tracker.Read().current, "");
}

// A page handler reading while the worker runs must never see a torn state.
TEST(ProgressTracker, ReaderSeesConsistentMoments) {
  ProgressTracker tracker("tome_file");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int job = 1; job <= 200; ++job) {
      // The item's name carries its total, so the reader can tell a mixed state: file7 must come
      // with total 7.
      tracker.Start("file" + std::to_string(job), job);
      // Two steps more than the total, so the upper bound is also tested under concurrent reads.
      for (int i = 0; i < job + 2; ++i) tracker.Advance(1);
    }
    done = true;
  });
  // The first torn snapshot, checked once the worker has been joined.
  std::optional<ProgressTracker::Snapshot> torn;
  while (!done && !torn) {
    ProgressTracker::Snapshot s = tracker.Read();
    // An empty current is accepted because the reader may come before the first Start.
    if (s.done > s.total || (!s.current.empty() && s.current != "file" + std::to_string(s.total))) torn = s;
  }
  // Joined before the check, as the loop also ends on a torn snapshot while the worker still runs.
  worker.join();
  // The streamed values are evaluated only on failure, when torn holds a snapshot.
  EXPECT_FALSE(torn) << torn->current << " " << torn->done << "/" << torn->total;
}

}  // namespace
