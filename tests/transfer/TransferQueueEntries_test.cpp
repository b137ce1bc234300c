/*
 * Holds the index over a transfer queue to the answers of a far simpler model. Two tests use small
 * queues written out by hand: one sets priorities, positions and active values and asks whose turn
 * it is, the other follows two names through changes and removal. The last test makes the same
 * random change to the index and to a plain list, then compares the two after the step. The list
 * has no second structure that could fall out of step with its entries.
 */
#include "transfer/TransferQueueEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The queue as a plain list, searched from end to end on every question:
// what the index must answer in every state.
struct PlainQueue {
  std::vector<TransferQueueEntry> entries;

  // The limit starts at -1, so a priority of -2 passes neither comparison and never wins. An entry
  // of exactly -1 gets in through the equal branch, because best is still null. Later ties need a
  // strictly smaller position, so of two entries with equal priority and position the earlier one
  // stays.
  const TransferQueueEntry* Next() const {
    const TransferQueueEntry* best = nullptr;
    int priority = -1;
    for (const TransferQueueEntry& entry : entries) {
      if (entry.active != 1) continue;
      if (entry.priority > priority || (entry.priority == priority && (!best || entry.position < best->position))) {
        best = &entry;
        priority = entry.priority;
      }
    }
    return best;
  }
  // One past the highest position in use, not a count: positions 0 and 4 give 5, and a priority
  // without entries gives 0. Paused entries count too.
  int NextPosition(int priority) const {
    int highest = -1;
    for (const TransferQueueEntry& entry : entries) {
      if (entry.priority == priority) highest = std::max(highest, entry.position);
    }
    return highest + 1;
  }
  // The pointer leads into the vector, so it holds only until the next push_back or erase.
  TransferQueueEntry* Find(const std::string& name) {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const TransferQueueEntry& e) { return e.name == name; });
    return found == entries.end() ? nullptr : &*found;
  }
};

std::string Names(const std::vector<TransferQueueEntry>& entries) {
  std::string names;
  for (const TransferQueueEntry& entry : entries) names += entry.name + " ";
  return names;
}

TEST(TransferQueueEntriesTest, TheTurnFollowsPriorityPositionAndQueueOrder) {
  struct Queued {
    const char* name;
    int priority;
    int position;
    int active;
  };
  struct Case {
    const char* what;
    std::vector<Queued> queued;
    const char* next;  // "" for none
  };
  const Case cases[] = {
      {"the highest priority first", {{"a", 0, 0, 1}, {"b", 3, 0, 1}, {"c", 1, 0, 1}}, "b"},
      {"then the smallest position", {{"a", 2, 5, 1}, {"b", 2, 1, 1}, {"c", 2, 3, 1}}, "b"},
      {"then the earlier entry", {{"a", 0, 4, 0}, {"b", 0, 2, 1}, {"c", 0, 2, 1}}, "b"},
      {"a paused entry has no turn", {{"a", 9, 0, 0}, {"b", 0, 0, 1}}, "b"},
      {"nor an entry that is neither wanted nor paused", {{"a", 9, 0, 2}, {"b", 0, 0, 1}}, "b"},
      {"priority -1 has a turn", {{"a", -1, 0, 1}}, "a"},
      {"a priority below -1 never has one", {{"a", -2, 0, 1}, {"b", -5, 0, 1}}, ""},
      {"nothing wanted", {{"a", 0, 0, 0}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferQueueEntries entries;
    // Position and active are set by hand before Append, which must keep them, so that a case can
    // hold gaps and equal positions.
    for (const Queued& queued : c.queued) {
      TransferQueueEntry entry(queued.name, 10, queued.priority);
      entry.position = queued.position;
      entry.active = queued.active;
      ASSERT_TRUE(entries.Append(std::move(entry)));
    }
    const TransferQueueEntry* next = entries.Next();
    EXPECT_EQ(next ? next->name : "", c.next);
  }
}

TEST(TransferQueueEntriesTest, ANameIsQueuedOnceAndItsChangesMoveItsTurn) {
  TransferQueueEntries entries;
  ASSERT_TRUE(entries.Append(TransferQueueEntry("a", 10, 0)));
  TransferQueueEntry again("a", 20, 5);
  // std::move is only a cast, so the entry keeps its contents if Append refuses before taking
  // anything from it. The size of 20 against the queued 10 tells the two apart.
  EXPECT_FALSE(entries.Append(std::move(again)));
  EXPECT_EQ(again.size, 20) << "a refused entry is left to the caller";
  EXPECT_EQ(again.name, "a");
  EXPECT_EQ(entries.Size(), 1u);
  EXPECT_EQ(entries.Find("a")->size, 10);
  ASSERT_TRUE(entries.Append(TransferQueueEntry("b", 10, 0)));
  entries.Change("a", [](TransferQueueEntry& entry) { entry.position = 1; });
  entries.Change("b", [](TransferQueueEntry& entry) { entry.position = 0; });
  EXPECT_EQ(entries.Next()->name, "b");
  entries.Change("b", [](TransferQueueEntry& entry) { entry.active = 0; });
  EXPECT_EQ(entries.Next()->name, "a");
  EXPECT_FALSE(entries.Change("c", [](TransferQueueEntry&) {}));
  ASSERT_TRUE(entries.Remove("a"));
  EXPECT_EQ(entries.Next(), nullptr);
  EXPECT_FALSE(entries.Remove("a"));
  // Here a, which held position 1, is gone and no longer counts, otherwise the answer would be 2.
  EXPECT_EQ(entries.NextPosition(0), 1) << "b keeps position 0 while paused";
}

// Random additions, removals, pauses, resumes and new priorities, as the
// pages and the download thread make them: after every step the index
// answers what a walk over the plain list answers.
TEST(TransferQueueEntriesTest, EveryAnswerMatchesAWalkOverThePlainListThroughRandomChanges) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // mt19937 gives the same sequence for a seed on every platform, so a failing seed and step can
    // be run again.
    std::mt19937 random(seed);
    TransferQueueEntries entries;
    PlainQueue plain;
    const auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    for (int step = 0; step < 600; ++step) {
      const std::string name = "f" + std::to_string(pick(60));
      const int priority = pick(5) - 2;  // -2 .. 2
      switch (pick(4)) {
        case 0: {  // queued: a new entry goes last among its priority
          // This break leaves only the switch, so the comparisons below still run for a step that
          // changed nothing.
          if (plain.Find(name)) break;
          TransferQueueEntry entry(name, 100, priority);
          entry.position = plain.NextPosition(priority);
          ASSERT_EQ(entries.NextPosition(priority), entry.position);
          entry.active = pick(4) == 0 ? 0 : 1;
          plain.entries.push_back(entry);
          ASSERT_TRUE(entries.Append(std::move(entry)));
          break;
        }
        case 1: {  // finished or removed
          const auto found = std::find_if(plain.entries.begin(), plain.entries.end(),
                                          [&](const TransferQueueEntry& e) { return e.name == name; });
          const bool had = found != plain.entries.end();
          if (had) plain.entries.erase(found);
          ASSERT_EQ(entries.Remove(name).has_value(), had);
          break;
        }
        case 2: {  // paused or resumed
          const int active = pick(2);
          if (TransferQueueEntry* entry = plain.Find(name)) entry->active = active;
          entries.Change(name, [active](TransferQueueEntry& entry) { entry.active = active; });
          break;
        }
        default: {  // queued again with another priority: last among it
          // Worked out before either side changes, with the entry itself still counted: an entry
          // alone at position 0 that draws its own priority again moves to position 1. Both sides
          // then get the same number.
          const int position = plain.NextPosition(priority);
          if (TransferQueueEntry* entry = plain.Find(name)) {
            entry->priority = priority;
            entry->position = position;
          }
          entries.Change(name, [&](TransferQueueEntry& entry) {
            entry.priority = priority;
            entry.position = position;
          });
          break;
        }
      }
      // Both keep the order of arrival; a new priority changes the turn, not the place in this
      // list.
      ASSERT_EQ(Names(entries.Copies()), Names(plain.entries)) << "step " << step;
      const TransferQueueEntry* expected = plain.Next();
      const TransferQueueEntry* next = entries.Next();
      ASSERT_EQ(next ? next->name : "-", expected ? expected->name : "-") << "step " << step;
      // Covers the full range that priority is drawn from, including values no entry has at the
      // moment, where the answer is 0.
      for (int p = -2; p <= 2; ++p) ASSERT_EQ(entries.NextPosition(p), plain.NextPosition(p)) << "step " << step;
      ASSERT_EQ(entries.Size(), plain.entries.size());
      if (!plain.entries.empty()) {
        const std::size_t index = static_cast<std::size_t>(pick(static_cast<int>(plain.entries.size())));
        ASSERT_EQ(entries.At(index)->name, plain.entries[index].name);
      }
      // One past the last index must give null, also when the queue is empty and that index is 0.
      ASSERT_EQ(entries.At(plain.entries.size()), nullptr);
    }
  }
}

}  // namespace
