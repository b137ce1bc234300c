#include "base/RecursiveSharedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"

// These tests take the re-entrant lock again within one function, and misuse it on
// purpose; the analysis models neither.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

const char kExclusiveInShared[] =
    "SHARED_MUTEX: Error! trying to lock exclusively while shared lock already obtained!";
const char kUnlockExclusiveWhileShared[] = "SHARED_MUTEX: Error! unlocking exclusively but still locked shared!";

void WaitForWriters(const RecursiveSharedMutex& mutex, std::size_t count) {
  while (mutex.WaitingWriterCount() != count) std::this_thread::yield();
}
void WaitForReaders(const RecursiveSharedMutex& mutex, std::size_t count) {
  while (mutex.WaitingReaderCount() != count) std::this_thread::yield();
}

// Another thread that takes the lock exclusively, records when it has it and
// releases it at once.
class Writer {
 public:
  explicit Writer(RecursiveSharedMutex& mutex)
      : m_thread([&mutex, this] {
          EXPECT_TRUE(mutex.LockExclusive());
          acquired = true;
          mutex.UnlockExclusive();
        }) {}
  ~Writer() { Join(); }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  std::atomic<bool> acquired{false};

 private:
  std::thread m_thread;
};

class RecursiveSharedMutexTest : public ::testing::Test {
 protected:
  LogCapture log;
  RecursiveSharedMutex mutex;
};

TEST_F(RecursiveSharedMutexTest, NestedSharedTakesReleaseOnlyWithTheLast) {
  mutex.LockShared();
  mutex.LockShared();
  mutex.UnlockShared();
  Writer writer(mutex);
  WaitForWriters(mutex, 1);
  EXPECT_FALSE(writer.acquired.load());
  mutex.UnlockShared();
  writer.Join();
  EXPECT_TRUE(writer.acquired.load());
  EXPECT_EQ(log.Count("SHARED_MUTEX"), 0);
}

TEST_F(RecursiveSharedMutexTest, SharedAndExclusiveNestInsideExclusive) {
  ASSERT_TRUE(mutex.LockExclusive());
  mutex.LockShared();
  ASSERT_TRUE(mutex.LockExclusive());
  mutex.UnlockExclusive();
  mutex.UnlockShared();

  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    mutex.LockShared();
    readerIn = true;
    mutex.UnlockShared();
  });
  WaitForReaders(mutex, 1);
  EXPECT_FALSE(readerIn.load());
  mutex.UnlockExclusive();
  reader.join();
  EXPECT_TRUE(readerIn.load());
  EXPECT_EQ(log.Count("SHARED_MUTEX"), 0);
}

TEST_F(RecursiveSharedMutexTest, ExclusiveInsideSharedIsRefusedAtOnce) {
  std::atomic<bool> otherHolds{false};
  std::atomic<bool> release{false};
  std::thread other([&] {
    mutex.LockShared();
    otherHolds = true;
    while (!release.load()) std::this_thread::yield();
    mutex.UnlockShared();
  });
  while (!otherHolds.load()) std::this_thread::yield();

  mutex.LockShared();
  // Returns at once although another thread holds the lock shared, and does
  // not pretend to be exclusive.
  EXPECT_FALSE(mutex.LockExclusive());
  EXPECT_EQ(log.Count(kExclusiveInShared), 1);
  // Its matching release has nothing to release: the shared hold stays.
  mutex.UnlockExclusive();
  EXPECT_EQ(log.Count(kUnlockExclusiveWhileShared), 0);
  release = true;
  other.join();

  Writer writer(mutex);
  WaitForWriters(mutex, 1);
  EXPECT_FALSE(writer.acquired.load());
  mutex.UnlockShared();
  writer.Join();
  EXPECT_TRUE(writer.acquired.load());
}

TEST_F(RecursiveSharedMutexTest, ExclusiveReleasedBeforeInnerSharedKeepsReading) {
  ASSERT_TRUE(mutex.LockExclusive());
  mutex.LockShared();
  mutex.UnlockExclusive();
  EXPECT_EQ(log.Count(kUnlockExclusiveWhileShared), 1);

  // Now held shared: other readers enter, writers wait.
  std::thread reader([&] {
    mutex.LockShared();
    mutex.UnlockShared();
  });
  reader.join();
  Writer writer(mutex);
  WaitForWriters(mutex, 1);
  EXPECT_FALSE(writer.acquired.load());
  mutex.UnlockShared();
  writer.Join();
  EXPECT_TRUE(writer.acquired.load());
}

TEST_F(RecursiveSharedMutexTest, SurplusReleasesDoNothing) {
  mutex.UnlockShared();
  mutex.UnlockExclusive();
  EXPECT_EQ(log.Count("SHARED_MUTEX"), 0);

  // Nor do they release what another thread holds.
  mutex.LockShared();
  std::thread stranger([&] {
    mutex.UnlockShared();
    mutex.UnlockExclusive();
  });
  stranger.join();
  Writer writer(mutex);
  WaitForWriters(mutex, 1);
  EXPECT_FALSE(writer.acquired.load());
  mutex.UnlockShared();
  mutex.UnlockShared();  // surplus again
  writer.Join();
  EXPECT_TRUE(writer.acquired.load());
}

TEST_F(RecursiveSharedMutexTest, ReadersShareAndAWaitingWriterGoesFirst) {
  mutex.LockShared();
  std::thread secondReader([&] {  // a second reader is not blocked by the first
    mutex.LockShared();
    mutex.UnlockShared();
  });
  secondReader.join();

  std::mutex orderMutex;
  std::vector<std::string> order;
  auto record = [&](const char* who) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back(who);
  };
  std::thread writer([&] {
    EXPECT_TRUE(mutex.LockExclusive());
    record("writer");
    mutex.UnlockExclusive();
  });
  WaitForWriters(mutex, 1);
  std::thread lateReader([&] {
    mutex.LockShared();
    record("reader");
    mutex.UnlockShared();
  });
  WaitForReaders(mutex, 1);

  // The holder may still nest its own shared take past the waiting writer.
  mutex.LockShared();
  mutex.UnlockShared();

  mutex.UnlockShared();
  writer.join();
  lateReader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST_F(RecursiveSharedMutexTest, DepthsBelongToEachLockObject) {
  // Holding one lock must not let a thread skip taking another.
  RecursiveSharedMutex other;
  ASSERT_TRUE(mutex.LockExclusive());
  other.LockShared();
  Writer writer(other);
  WaitForWriters(other, 1);
  EXPECT_FALSE(writer.acquired.load());
  other.UnlockShared();
  writer.Join();
  EXPECT_TRUE(writer.acquired.load());
  mutex.UnlockExclusive();
}

TEST_F(RecursiveSharedMutexTest, ManyThreadsKeepWritersExclusive) {
  int shared = 0;  // guarded by the lock under test
  std::atomic<int> readersInside{0};
  std::atomic<bool> violation{false};
  std::atomic<bool> refused{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if ((i + t) % 3 == 0) {
          if (!mutex.LockExclusive()) {
            refused = true;
            return;
          }
          mutex.LockShared();  // nested reads inside a write
          if (readersInside.load() != 0) violation = true;
          ++shared;
          mutex.UnlockShared();
          mutex.UnlockExclusive();
        } else {
          mutex.LockShared();
          readersInside.fetch_add(1);
          mutex.LockShared();
          volatile int seen = shared;
          (void)seen;
          mutex.UnlockShared();
          readersInside.fetch_sub(1);
          mutex.UnlockShared();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(refused.load());
  EXPECT_FALSE(violation.load());
  EXPECT_EQ(shared, 600);
}

}  // namespace
