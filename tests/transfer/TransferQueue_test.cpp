/*
 * Exercises the queues of downloads kept per user and kind of transfer, together with the history
 * rows written beside them. The tests add, pick, take, update and remove entries, then read the
 * outcome back through the queue's lookups or the history. One test uses threads to hold a
 * friend's lock while the queue empties and fills again. The last follows a save: a snapshot is
 * taken, then reported as written or as failed, which decides what the next snapshot holds.
 */
#include "transfer/TransferQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/FakeEnv.h"
#include "tests/support/WaitUntil.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferTypes.h"

namespace {

const TransferQueueKey kBob{"bob", kTransferKindFile};

TransferQueueEntry Entry(const std::string& name, int priority = 0, int active = 1) {
  TransferQueueEntry entry(name, 100, priority);
  entry.active = active;
  return entry;
}

// A new fixture is built for each test, so queue and history start afresh there; a test that loops
// over cases has to call Clear itself.
class TransferQueueTest : public ::testing::Test {
 protected:
  // name:priority:position:active of each entry, in queue order.
  std::string Shape(const TransferQueueKey& key = kBob) {
    std::string shape;
    for (const TransferQueueEntry& entry : m_queue.Entries(key)) {
      shape += entry.name + ":" + std::to_string(entry.priority) + ":" + std::to_string(entry.position) + ":" +
               std::to_string(entry.active) + " ";
    }
    return shape;
  }
  int HistoryStatus(const std::string& name) {
    TransferHistoryRow row;
    return m_history.Find(0, name, "bob", row) ? row.status : -1;
  }

  // Declaration order matters: the environment must exist before it is installed, and the history
  // before the queue that is built on it. Destruction runs the other way round, so the queue goes
  // first.
  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TransferHistory m_history;
  TransferQueue m_queue{m_history};
};

// Each case adds entries in turn to an empty queue of bob's files.
TEST_F(TransferQueueTest, AddingPlacesReactivatesAndReprioritises) {
  struct Case {
    const char* what;
    std::vector<TransferQueueEntry> added;
    std::string shape;
  };
  // In the fourth case b and c hold positions 0 and 1 of priority 2, so a arrives there with 2.
  // Its place in the queue order stays first, which is why it still leads the text.
  const Case cases[] = {
      {"the first entry takes position 0, the next of its priority 1", {Entry("a"), Entry("b")}, "a:0:0:1 b:0:1:1 "},
      {"positions count per priority",
       {Entry("a"), Entry("b", 5), Entry("c"), Entry("d", 5)},
       "a:0:0:1 b:5:0:1 c:0:1:1 d:5:1:1 "},
      {"a paused entry added again is wanted again, not added twice", {Entry("a", 0, 0), Entry("a")}, "a:0:0:1 "},
      {"a name queued with another priority goes last among that priority",
       {Entry("a"), Entry("b", 2), Entry("c", 2), Entry("a", 2)},
       "a:2:2:1 b:2:0:1 c:2:1:1 "},
      {"the same name and priority changes nothing", {Entry("a"), Entry("b"), Entry("a")}, "a:0:0:1 b:0:1:1 "},
      {"names that differ in case are two files", {Entry("a.txt"), Entry("A.txt")}, "a.txt:0:0:1 A.txt:0:1:1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_queue.Clear();
    for (const TransferQueueEntry& entry : c.added) m_queue.Add(kBob, entry);
    EXPECT_EQ(Shape(), c.shape);
  }
}

TEST_F(TransferQueueTest, AddingWritesTheHistoryRowOfNewAndReactivatedEntries) {
  EXPECT_EQ(m_queue.Add(kBob, Entry("a")), TransferQueue::AddResult::kAdded);
  EXPECT_EQ(HistoryStatus("a"), kTransferQueued);
  EXPECT_EQ(m_queue.Add(kBob, Entry("p", 0, 0)), TransferQueue::AddResult::kAdded);
  EXPECT_EQ(HistoryStatus("p"), kTransferInactive);
  m_history.Set(0, "p", "bob", 0, 100, kTransferInactive, 0, false);
  EXPECT_EQ(m_queue.Add(kBob, Entry("p")), TransferQueue::AddResult::kReactivated);
  EXPECT_EQ(HistoryStatus("p"), kTransferQueued);
  m_history.Set(0, "a", "bob", 50, 100, kTransferTransferring, 0, false);
  EXPECT_EQ(m_queue.Add(kBob, Entry("a")), TransferQueue::AddResult::kKept);
  EXPECT_EQ(HistoryStatus("a"), kTransferTransferring) << "a wanted entry keeps its status";
  EXPECT_EQ(m_queue.Add(kBob, Entry("x"), false), TransferQueue::AddResult::kAdded);
  EXPECT_EQ(HistoryStatus("x"), -1) << "a loaded entry has its row already";
}

TEST_F(TransferQueueTest, PickingTakesTheWantedEntryOfHighestPriorityThenLowestPosition) {
  struct Case {
    const char* what;
    std::vector<TransferQueueEntry> added;  // in turn
    const char* picked;                     // "" for none
  };
  // In the second case a comes to priority 1 when b already has position 0 there, so a gets 1 and
  // b is picked, although a is first in the queue.
  const Case cases[] = {
      {"priority first, paused skipped", {Entry("a"), Entry("b", 2), Entry("c", 3, 0)}, "b"},
      {"then position, not the order in the queue: a moved behind b",
       {Entry("a"), Entry("b", 1), Entry("a", 1)},
       "b"},
      {"priority -1 is served", {Entry("a", -1)}, "a"},
      {"below -1 never", {Entry("a", -2)}, ""},
      {"nothing wanted", {Entry("a", 0, 0)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_queue.Clear();
    for (const TransferQueueEntry& entry : c.added) m_queue.Add(kBob, entry);
    const auto picked = m_queue.PickNextEntry(kBob);
    EXPECT_EQ(picked ? picked->name : "", c.picked);
  }
  EXPECT_FALSE(m_queue.PickNextEntry(TransferQueueKey{"nobody", kTransferKindFile}));
}

// The download thread takes its entry in progress and records what it
// stores; a pause the user makes meanwhile is never undone by those records.
TEST_F(TransferQueueTest, ATakenEntryIsSkippedByTheNextPickAndKeepsTheUsersChoice) {
  m_queue.Add(kBob, Entry("a", 1));
  m_queue.Add(kBob, Entry("b"));
  const auto taken = m_queue.TakeNextEntry(kBob);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name, "a");
  EXPECT_EQ(taken->in_progress, 1);
  EXPECT_EQ(m_queue.PickNextEntry(kBob)->name, "a") << "its turn stays";
  // Both entries are in progress after this, so a third take finds nothing. PickNextEntry above
  // ignores in_progress, TakeNextEntry does not.
  EXPECT_EQ(m_queue.TakeNextEntry(kBob)->name, "b") << "a pick skips what is in progress";
  EXPECT_FALSE(m_queue.TakeNextEntry(kBob));

  // The pause comes while a is in progress. UpdateProgress carries no active value, so it cannot
  // overwrite the pause: active stays 0 while received goes to 40.
  ASSERT_TRUE(m_queue.SetActive(kBob, "a", 0));
  ASSERT_TRUE(m_queue.UpdateProgress(kBob, "a", 1, 40));
  const auto a = m_queue.FindEntry(kBob, "a");
  EXPECT_EQ(a->active, 0);
  EXPECT_EQ(a->received, 40);
  ASSERT_TRUE(m_queue.UpdateProgress(kBob, "b", 0, 0));
  EXPECT_EQ(m_queue.TakeNextEntry(kBob)->name, "b") << "a paused entry has no turn";
  EXPECT_FALSE(m_queue.SetActive(kBob, "c", 1));
  EXPECT_FALSE(m_queue.UpdateProgress(kBob, "c", 0, 0));
}

TEST_F(TransferQueueTest, EntriesAreFoundUpdatedAndRemovedByTheirExactName) {
  m_queue.Add(kBob, Entry("a.txt"));
  m_queue.Add(kBob, Entry("b.txt"));
  // A length of -1 means there is no such queue, while 0 means an empty one that still exists.
  EXPECT_EQ(m_queue.GetQueueLength(TransferQueueKey{"Bob", kTransferKindFile}), -1) << "user ids compare exactly";
  EXPECT_FALSE(m_queue.UpdateEntry(kBob, "A.txt", 0, 0, 0));
  EXPECT_FALSE(m_queue.RemoveEntry(kBob, "A.txt"));
  EXPECT_TRUE(m_queue.UpdateEntry(kBob, "b.txt", 1, 1, 40));
  EXPECT_EQ(m_queue.FindEntry(kBob, "b.txt")->received, 40);

  // The entry after a removed one is still found by its name.
  ASSERT_TRUE(m_queue.RemoveEntry(kBob, "a.txt"));
  EXPECT_EQ(m_queue.GetQueueEntry(kBob, 0)->name, "b.txt");
  EXPECT_TRUE(m_queue.UpdateEntry(kBob, "b.txt", 1, 0, 50));
  EXPECT_EQ(m_queue.GetQueueLength(kBob), 1);
  ASSERT_TRUE(m_queue.RemoveEntry(kBob, "b.txt"));
  EXPECT_EQ(m_queue.GetQueueLength(kBob), -1) << "removing the last entry removes the key";
  EXPECT_FALSE(m_queue.HasEntries());
}

// A friend's queue whose lock a thread holds stays the one queue of that
// friend while its last entry is removed and a new one comes: the holder's
// lock keeps serialising everyone who works on that friend's entries.
TEST_F(TransferQueueTest, RemovingTheLastEntryKeepsTheQueueWhoseLockIsHeld) {
  m_queue.Add(kBob, Entry("a"));
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    // The lock lasts as long as this object, so the loop below keeps it held until release is set.
    TransferQueue::UserLock lock = m_queue.LockUser(kBob);
    ASSERT_TRUE(lock.Locked());
    holding = true;
    while (!release) std::this_thread::yield();
  });
  // Without this wait the removal could run before the lock is taken, and the key would go at
  // once.
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));

  ASSERT_TRUE(m_queue.RemoveEntry(kBob, "a"));
  EXPECT_EQ(m_queue.GetQueueLength(kBob), 0) << "the key stays while its lock is held";
  m_queue.Add(kBob, Entry("b"));

  // A second worker on bob's entries waits for the holder: same queue, same lock.
  std::atomic<bool> second{false};
  std::thread waiter([&] {
    TransferQueue::UserLock lock = m_queue.LockUser(kBob);
    second = lock.Locked();
  });
  // The yields give the waiter time to run. However the threads are scheduled, second cannot
  // become true before release is set, because the holder still has the lock.
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  EXPECT_FALSE(second.load());
  // Must come before the joins, as the holder spins until it is set. After both joins second has
  // its final value.
  release = true;
  holder.join();
  waiter.join();
  EXPECT_TRUE(second.load());
  EXPECT_EQ(Shape(), "b:0:0:1 ");

  // Emptied with its lock held: the key goes when the lock is let go.
  {
    // The lock is let go at the closing brace, so the length is 0 inside the block and -1 only
    // after it.
    TransferQueue::UserLock lock = m_queue.LockUser(kBob);
    ASSERT_TRUE(m_queue.RemoveEntry(kBob, "b"));
    EXPECT_EQ(m_queue.GetQueueLength(kBob), 0);
  }
  EXPECT_EQ(m_queue.GetQueueLength(kBob), -1);
  EXPECT_FALSE(m_queue.LockUser(kBob).Locked());
}

TEST_F(TransferQueueTest, ControlListsOnlyFileQueuesWithEntriesTheActionChanges) {
  m_queue.Add(kBob, Entry("a"));
  m_queue.Add(TransferQueueKey{"carol", kTransferKindFile}, Entry("c", 0, 0));
  m_queue.Add(TransferQueueKey{"dave", kTransferKindAlbumItem}, Entry("::Ax::Ny"));
  // The argument is the active value to be set: false lists bob, who has a wanted entry to pause,
  // true lists carol, who has a paused one to resume. The wanted album item of dave shows in
  // neither.
  EXPECT_EQ(m_queue.UsersToControl(false), std::vector<std::string>{"bob"});
  EXPECT_EQ(m_queue.UsersToControl(true), std::vector<std::string>{"carol"});
}

TEST_F(TransferQueueTest, TheSaveSnapshotHoldsFileEntriesAndWhatLeftTheQueue) {
  m_queue.Add(kBob, Entry("a"));
  m_queue.Add(kBob, Entry("b"));
  m_queue.Add(TransferQueueKey{"bob", kTransferKindAlbumItem}, Entry("::Ax::Ny"));
  m_queue.RemoveEntry(kBob, "b");
  m_queue.Add(kBob, Entry("c"));
  m_queue.RemoveEntry(kBob, "c");
  m_queue.Add(kBob, Entry("c"));  // queued again: not gone

  // The entries left are a and c. b has departed, yet its history row is still among the three.
  TransferQueue::SaveSnapshot snapshot = m_queue.TakeSaveSnapshot();
  ASSERT_EQ(snapshot.queues.size(), 1u) << "album items are not kept across runs";
  EXPECT_EQ(snapshot.queues[0].entries.size(), 2u);
  using Gone = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(snapshot.departed, (Gone{{"bob", "b"}}));
  EXPECT_EQ(snapshot.downloads.size(), 3u) << "the rows of a, b and c; not the album item's";

  // Written: ids reach the entries. Not written: the departed wait for the next save.
  snapshot.queues[0].entries[0].row_id = 7;
  // The id was set in the snapshot alone; this call carries it to the queue's own entry.
  m_queue.SaveDone(snapshot);
  EXPECT_EQ(m_queue.FindEntry(kBob, "a")->row_id, 7);
  EXPECT_TRUE(m_queue.TakeSaveSnapshot().departed.empty());
  // The same snapshot is now reported as failed, which puts b back among the departed.
  m_queue.SaveFailed(snapshot);
  EXPECT_EQ(m_queue.TakeSaveSnapshot().departed, (Gone{{"bob", "b"}}));
}

}  // namespace
