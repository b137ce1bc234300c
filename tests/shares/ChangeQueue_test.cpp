/*
 * Checks how a queue of file-change events merges, orders and gives back what it holds. The tests
 * queue events in a set order, take the whole queue at once and compare the paths and kinds that
 * come out. A later event for a path replaces the kind of the one already waiting but keeps its
 * place, except for kind 4, which stays separate. Events that were taken can be put back, and then
 * go ahead of those that arrived meanwhile.
 */
#include "shares/ChangeQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entry = std::pair<std::string, int>;  // path, kind

std::shared_ptr<ChangeEvent> Event(const std::string& path, int kind, int attempt = 0) {
  return std::make_shared<ChangeEvent>(ChangeEvent{path, kind, attempt});
}

// Leaves out the attempt number, so the test about attempts reads the events themselves.
std::vector<Entry> Entries(const ChangeQueue::Events& events) {
  std::vector<Entry> entries;
  for (const auto& event : events) entries.emplace_back(event->path, event->kind);
  return entries;
}

struct MergeCase {
  const char* what;
  std::vector<Entry> queued;  // in order
  std::vector<Entry> expected;
};

TEST(ChangeQueue, MergingRules) {
  // In "nor merged into", kind 2 passes over the 4 queued just before it and replaces the earlier
  // 3, so the result is 2, 4. In the second case /s/a turns from 0 into 1 but stays ahead of /s/b.
  const MergeCase cases[] = {
      {"added then modified is one modified", {{"/s/a", 0}, {"/s/a", 2}}, {{"/s/a", 2}}},
      {"added then removed is one removed, in the place of the first",
       {{"/s/a", 0}, {"/s/b", 0}, {"/s/a", 1}},
       {{"/s/a", 1}, {"/s/b", 0}}},
      {"paths compare byte for byte",
       {{"/s/a", 0}, {"/s/A", 2}, {"/s/a/", 2}},
       {{"/s/a", 0}, {"/s/A", 2}, {"/s/a/", 2}}},
      {"a shared folder added is never merged", {{"/s", 4}, {"/s", 4}, {"/s", 3}}, {{"/s", 4}, {"/s", 4}, {"/s", 3}}},
      {"nor merged into", {{"/s", 3}, {"/s", 4}, {"/s", 2}}, {{"/s", 2}, {"/s", 4}}},
      {"a wake-up is never queued", {{"/s/a", 5}, {"/s/b", 0}, {"/s/b", 5}}, {{"/s/b", 0}}},
  };
  for (const MergeCase& c : cases) {
    ChangeQueue queue;
    for (const auto& [path, kind] : c.queued) queue.Queue(Event(path, kind));
    EXPECT_EQ(queue.Size(), c.expected.size()) << c.what;
    EXPECT_EQ(Entries(queue.TakeAll()), c.expected) << c.what;
    // TakeAll empties the queue, so no event is handed out twice.
    EXPECT_EQ(queue.Size(), 0u) << c.what;
  }
  ChangeQueue queue;
  EXPECT_FALSE(queue.Queue(nullptr));
  EXPECT_FALSE(queue.Queue(Event("/s", ChangeEvent::kWakeUp)));
  EXPECT_TRUE(queue.Queue(Event("/s", ChangeEvent::kFileAdded)));
  EXPECT_TRUE(queue.Queue(Event("/s", ChangeEvent::kFileModified))) << "merged counts as queued";
}

// Events a stopped pass had taken go back before those queued meanwhile;
// a path queued again meanwhile keeps the newer event only.
TEST(ChangeQueue, PutBackKeepsTheOrderAndTheNewerEvent) {
  ChangeQueue queue;
  queue.Queue(Event("/s/one", 0));
  queue.Queue(Event("/s/two", 0, 7));
  queue.Queue(Event("/s", 4));
  ChangeQueue::Events taken = queue.TakeAll();

  queue.Queue(Event("/s/two", 1));
  queue.Queue(Event("/s/late", 0));
  queue.Queue(Event("/s", 4));
  // The old /s/two is dropped because a newer one is waiting, and that one keeps its own place
  // behind the events put back. Both events of kind 4 for /s survive, since that kind never
  // merges.
  queue.PutBack(taken);
  ChangeQueue::Events next = queue.TakeAll();
  EXPECT_EQ(Entries(next), (std::vector<Entry>{{"/s/one", 0}, {"/s", 4}, {"/s/two", 1}, {"/s/late", 0}, {"/s", 4}}));

  // What was put back merges with what comes after, like anything queued.
  queue.PutBack(next);
  queue.Queue(Event("/s/one", 2));
  EXPECT_EQ(Entries(queue.TakeAll()),
            (std::vector<Entry>{{"/s/one", 2}, {"/s", 4}, {"/s/two", 1}, {"/s/late", 0}, {"/s", 4}}));
}

TEST(ChangeQueue, MergingKeepsTheQueuedAttempt) {
  ChangeQueue queue;
  queue.Queue(Event("/s/locked", ChangeEvent::kFileModified, 12));
  queue.Queue(Event("/s/locked", ChangeEvent::kFileAdded, 0));
  const ChangeQueue::Events events = queue.TakeAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->kind, ChangeEvent::kFileAdded);
  // The kind comes from the newer event but the attempt from the waiting one: 12 stays, although
  // the new event brought 0, so a repeated change doesn't start the count again.
  EXPECT_EQ(events[0]->attempt, 12);
}

}  // namespace
