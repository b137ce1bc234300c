#include "base/ThreadRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/ThreadChecks.h"

namespace {

ThreadRegistry& Registry() { return ThreadRegistry::Instance(); }

// A worker that checks in a loop until it is stopped, counting its pauses.
struct LoopingWorker {
  explicit LoopingWorker(const std::string& name) {
    thread = StartThread(
        name,
        [this] {
          for (;;) {
            int result = CheckStopOrPause();
            if (result == 1) return;
            if (result == 2) resumes.fetch_add(1);
            std::this_thread::yield();
          }
        },
        [this] { pauses.fetch_add(1); });
  }
  std::shared_ptr<Halcor::Thread> thread;
  std::atomic<int> pauses{0};
  std::atomic<int> resumes{0};
};

// A thread that has finished its run but stays registered until released,
// because its finish callable blocks.
class HeldFinishedThread {
 public:
  explicit HeldFinishedThread(const std::string& name) : m_name(name) {
    thread = StartThread(name, [] {}, {}, {}, [this](std::shared_ptr<Halcor::Thread>) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_released.wait(lock, [this] { return m_release; });
    });
    thread->Wait();
  }
  ~HeldFinishedThread() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_release = true;
    }
    m_released.notify_all();
    WaitUnregistered(m_name);
  }
  std::shared_ptr<Halcor::Thread> thread;

 private:
  std::string m_name;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_release = false;
};

class ThreadRegistryTest : public ::testing::Test {
 protected:
  LogCapture log;
};

TEST_F(ThreadRegistryTest, StopsEveryThreadOfExactlyThatName) {
  LoopingWorker a("reg-twin"), b("reg-twin"), other("reg-twin-x");
  ThreadSet stopped = Registry().StopThreadsByName("reg-twin");
  EXPECT_EQ(stopped, (ThreadSet{a.thread, b.thread}));
  WaitThreads(stopped);
  EXPECT_EQ(a.thread->GetState(), Halcor::Thread::kFinished);
  EXPECT_EQ(b.thread->GetState(), Halcor::Thread::kFinished);
  EXPECT_TRUE(Registry().IsThreadRunning("reg-twin-x"));
  EXPECT_FALSE(Registry().IsThreadRunning("REG-TWIN-X"));

  WaitThreads(StopThreads({other.thread}));
  WaitUnregistered("reg-twin");
  WaitUnregistered("reg-twin-x");
}

TEST_F(ThreadRegistryTest, RegisteringARunningThreadAgainKeepsIt) {
  LoopingWorker worker("reg-again");
  Registry().RegisterAndStartThread(worker.thread);
  EXPECT_TRUE(Registry().IsThreadRunning("reg-again"));
  WaitThreads(Registry().StopThreadsByName("reg-again"));
  WaitUnregistered("reg-again");
}

TEST_F(ThreadRegistryTest, UnknownNameMatchesNothingAndLogsNothing) {
  const auto before = log.Lines().size();
  EXPECT_TRUE(Registry().StopThreadsByName("reg-nobody").empty());
  EXPECT_TRUE(Registry().FindThreadsByName("reg-nobody").empty());
  EXPECT_FALSE(Registry().IsThreadRunning("reg-nobody"));
  EXPECT_EQ(log.Lines().size(), before);
}

TEST_F(ThreadRegistryTest, ExpressionsAreSearchedInTheName) {
  LoopingWorker tome("db-tome-load"), mine("my-db-x"), transfer("transfer-client-direct-u1");
  struct Case {
    const char* expression;
    ThreadSet expected;
  };
  const Case cases[] = {
      {"^db-", {tome.thread}},
      {"db-", {tome.thread, mine.thread}},
      {"^transfer-", {transfer.thread}},
      {"load$", {tome.thread}},
      {"^db-tome-(load|update)$", {tome.thread}},
      {"^nothing", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Registry().FindThreadsMatching(c.expression), c.expected) << c.expression;

  EXPECT_TRUE(Registry().StopThreadsMatching("[unclosed").empty());
  EXPECT_EQ(log.Count("ThreadRegistry: invalid thread name expression \"[unclosed\""), 1);
  EXPECT_TRUE(Registry().IsThreadRunning("db-tome-load"));

  ThreadSet stopped = Registry().StopThreadsMatching("^db-");
  EXPECT_EQ(stopped, ThreadSet{tome.thread});
  WaitThreads(stopped);
  EXPECT_FALSE(mine.thread->IsStopRequested());
  WaitThreads(Registry().StopThreadsMatching("db-|^transfer-"));
  EXPECT_EQ(mine.thread->GetState(), Halcor::Thread::kFinished);
  EXPECT_EQ(transfer.thread->GetState(), Halcor::Thread::kFinished);
  for (const char* name : {"db-tome-load", "my-db-x", "transfer-client-direct-u1"}) WaitUnregistered(name);
}

TEST_F(ThreadRegistryTest, FinishedThreadsAreNotRunning) {
  {
    HeldFinishedThread held("reg-held");
    EXPECT_EQ(Registry().FindThreadsByName("reg-held").size(), 1u);
    EXPECT_FALSE(Registry().IsThreadRunning("reg-held"));
  }
  auto thread = StartThread("reg-gone", [] {});
  thread->Wait();
  WaitUnregistered("reg-gone");
  EXPECT_FALSE(Registry().IsThreadRunning("reg-gone"));
}

TEST_F(ThreadRegistryTest, PausedSetPausesForItsScope) {
  LoopingWorker a("reg-pause"), b("reg-pause");
  {
    PausedThreadSet paused = Registry().PauseThreadsByName("reg-pause");
    EXPECT_EQ(paused.Threads(), (ThreadSet{a.thread, b.thread}));
    WaitPausedAll(paused.Threads());
    EXPECT_EQ(a.thread->GetState(), Halcor::Thread::kPaused);
    EXPECT_EQ(b.thread->GetState(), Halcor::Thread::kPaused);
    EXPECT_EQ(a.pauses.load() + b.pauses.load(), 2);
  }
  for (const auto& thread : {a.thread, b.thread}) {
    while (thread->GetState() == Halcor::Thread::kPaused) std::this_thread::yield();
  }
  WaitThreads(Registry().StopThreadsByName("reg-pause"));
  EXPECT_EQ(a.resumes.load() + b.resumes.load(), 2);
  WaitUnregistered("reg-pause");
}

TEST_F(ThreadRegistryTest, PausedSetOfFinishedThreadsIsHarmless) {
  HeldFinishedThread held("reg-paused-done");
  {
    PausedThreadSet paused = Registry().PauseThreadsByName("reg-paused-done");
    EXPECT_EQ(paused.Threads().size(), 1u);
    WaitPausedAll(paused.Threads());
  }
  EXPECT_EQ(held.thread->GetState(), Halcor::Thread::kFinished);
}

TEST_F(ThreadRegistryTest, LogsOneStatusLinePerThread) {
  LoopingWorker worker("reg-status");
  while (worker.thread->GetState() != Halcor::Thread::kRunning) std::this_thread::yield();
  Registry().LogThreadStatuses();
  EXPECT_EQ(log.Count("Thread: reg-status " + worker.thread->GetIdText() + " status 1"), 1);
  WaitThreads(Registry().StopThreadsByName("reg-status"));
  WaitUnregistered("reg-status");
}

TEST_F(ThreadRegistryTest, LookUpsWhileThreadsStartAndEnd) {
  // Threads come and go on one side while the other side looks them up,
  // stops and waits for them; every started thread must end and leave.
  constexpr int kThreads = 60;
  std::atomic<bool> starting{true};
  std::atomic<int> ran{0};
  std::thread starter([&] {
    for (int i = 0; i < kThreads; ++i) {
      StartThread("churn-" + std::to_string(i % 3), [&] {
        ran.fetch_add(1);
        while (CheckStopOrPause() == 0 && ran.load() < kThreads) std::this_thread::yield();
      });
    }
    starting = false;
  });
  while (starting.load()) {
    WaitThreads(Registry().StopThreadsMatching("^churn-1"));
    Registry().FindThreadsByName("churn-0");
    Registry().IsThreadRunning("churn-2");
    std::this_thread::yield();
  }
  starter.join();
  WaitThreads(Registry().StopThreadsMatching("^churn-"));
  while (!Registry().FindThreadsMatching("^churn-").empty()) std::this_thread::yield();
  EXPECT_EQ(ran.load(), kThreads);
}

}  // namespace
