#include "base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/ThreadRegistry.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProbeThread.h"
#include "tests/support/ThreadChecks.h"

namespace {

// A worker that calls CheckStopOrPause only when the test asks it to, so the
// order of requests and checks is fixed by the test.
class ScriptedWorker {
 public:
  explicit ScriptedWorker(std::string name) : m_name(std::move(name)) {
    m_thread = StartThread(
        m_name, [this] { Loop(); }, [this] { m_pauses.fetch_add(1); }, [this] { m_stops.fetch_add(1); });
  }
  ~ScriptedWorker() {
    Quit();
    m_thread->Wait();
    WaitUnregistered(m_name);
  }

  // Asks the worker for one check; its result arrives through NextResult.
  void Check() { Push(kCheck); }
  int NextResult() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_results.empty(); });
    int result = m_results.front();
    m_results.pop_front();
    return result;
  }
  void Quit() { Push(kQuit); }

  Halcor::Thread& thread() { return *m_thread; }
  std::shared_ptr<Halcor::Thread> shared() { return m_thread; }
  int pauses() const { return m_pauses.load(); }
  int stops() const { return m_stops.load(); }

 private:
  enum Command { kCheck, kQuit };

  void Push(Command command) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_commands.push_back(command);
    }
    m_changed.notify_all();
  }

  void Loop() {
    for (;;) {
      Command command;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_commands.empty(); });
        command = m_commands.front();
        m_commands.pop_front();
      }
      if (command == kQuit) return;
      int result = CheckStopOrPause();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(result);
      }
      m_changed.notify_all();
      if (result == 1) return;
    }
  }

  std::string m_name;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Command> m_commands;
  std::deque<int> m_results;
  std::atomic<int> m_pauses{0};
  std::atomic<int> m_stops{0};
  std::shared_ptr<Halcor::Thread> m_thread;
};

class ThreadTest : public ::testing::Test {
 protected:
  LogCapture log;
};

TEST_F(ThreadTest, RunsNamedAndFinishesThroughAllSteps) {
  std::string seenName;
  bool seenCurrent = false;
  std::shared_ptr<Halcor::Thread> finishedWith;
  std::mutex finishMutex;
  std::atomic<bool> finishDone{false};
  auto thread = StartThread(
      "t-basic",
      [&] {
        seenName = GetCurrentThreadName();
        seenCurrent = Halcor::GetCurrentThread() != nullptr;
      },
      {}, {},
      [&](std::shared_ptr<Halcor::Thread> self) {
        std::lock_guard<std::mutex> lock(finishMutex);
        finishedWith = self;
        finishDone = true;
      });
  thread->Wait();
  EXPECT_EQ(thread->GetState(), Halcor::Thread::kFinished);
  EXPECT_EQ(seenName, "t-basic");
  EXPECT_TRUE(seenCurrent);
  WaitUnregistered("t-basic");
  ASSERT_TRUE(finishDone.load());
  {
    std::lock_guard<std::mutex> lock(finishMutex);
    EXPECT_EQ(finishedWith, thread);
    finishedWith.reset();
  }
  const std::string prefix = "Thread t-basic:" + thread->GetIdText() + " ";
  EXPECT_NE(thread->GetIdText(), "{id unavailable}");
  EXPECT_EQ(log.Count(prefix + "started"), 1);
  EXPECT_EQ(log.Count(prefix + "finished"), 1);
  // Wait on a finished thread returns at once.
  thread->Wait();
}

TEST_F(ThreadTest, OtherThreadsSeeNoCurrentThread) {
  EXPECT_EQ(CheckStopOrPause(), 0);
  EXPECT_EQ(GetCurrentThreadName(), "");
  EXPECT_EQ(Halcor::GetCurrentThread(), nullptr);
}

TEST_F(ThreadTest, StopIsSeenOnceAndRepeatsAreOnlyLogged) {
  auto worker = std::make_unique<ScriptedWorker>("t-stop");
  worker->Check();
  EXPECT_EQ(worker->NextResult(), 0);
  worker->thread().Stop();
  worker->thread().Stop();
  worker->Check();
  EXPECT_EQ(worker->NextResult(), 1);
  worker->thread().Wait();
  worker->thread().Stop();
  EXPECT_EQ(worker->stops(), 1);
  EXPECT_TRUE(worker->thread().IsStopRequested());
  EXPECT_EQ(log.Count("t-stop:" + worker->thread().GetIdText() + " stop requested by thread {Not-any-thread}"), 1);
  EXPECT_EQ(log.Count("repeat stop request by thread {Not-any-thread}"), 2);
  EXPECT_EQ(log.Count("stop pending"), 1);
  worker.reset();
}

TEST_F(ThreadTest, StopCallableMayCallBackIntoTheThread) {
  // A stop callable typically asks its connection or server to close, which
  // may in turn look at the thread; the state lock must not be held by then.
  std::shared_ptr<Halcor::Thread> thread;
  std::optional<ProbeThread> probe;
  bool otherThreadGotIn = false;
  bool stopSeen = false;
  int stopCalls = 0;
  thread = StartThread(
      "t-stop-callback", [] { while (CheckStopOrPause() != 1) std::this_thread::yield(); }, {},
      [&] {
        ++stopCalls;
        probe.emplace([&] { thread->GetState(); });
        otherThreadGotIn = probe->FinishesWithin(std::chrono::seconds(5));
        if (!otherThreadGotIn) return;  // calling in from here would deadlock
        stopSeen = thread->IsStopRequested();
        thread->GetState();
        thread->Stop();
      });
  ASSERT_TRUE(thread);
  while (thread->GetState() != Halcor::Thread::kRunning) std::this_thread::yield();
  thread->Stop();
  probe.reset();  // joins the probe, which finishes once the lock is free
  thread->Wait();
  EXPECT_TRUE(otherThreadGotIn);
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(stopCalls, 1);
  EXPECT_EQ(log.Count("t-stop-callback:" + thread->GetIdText() + " repeat stop request by thread {Not-any-thread}"),
            1);
  WaitUnregistered("t-stop-callback");
}

TEST_F(ThreadTest, PauseThenResumeGoesOnAfterThePause) {
  ScriptedWorker worker("t-pause");
  worker.thread().Pause();
  worker.Check();
  worker.thread().WaitPaused();
  EXPECT_EQ(worker.thread().GetState(), Halcor::Thread::kPaused);
  EXPECT_EQ(worker.pauses(), 1);
  worker.thread().Resume();
  EXPECT_EQ(worker.NextResult(), 2);
  EXPECT_EQ(worker.thread().GetState(), Halcor::Thread::kRunning);
  EXPECT_EQ(log.Count("pausing"), 1);
  EXPECT_EQ(log.Count("resuming from pause"), 1);
  // Not paused any more: the next check goes straight on.
  worker.Check();
  EXPECT_EQ(worker.NextResult(), 0);
}

TEST_F(ThreadTest, ResumeBeforeTheCheckCancelsThePause) {
  ScriptedWorker worker("t-cancel");
  worker.thread().Pause();
  worker.thread().Resume();
  worker.Check();
  EXPECT_EQ(worker.NextResult(), 0);
  EXPECT_EQ(worker.pauses(), 0);
  // A later pause works normally.
  worker.thread().Pause();
  worker.Check();
  worker.thread().WaitPaused();
  worker.thread().Resume();
  EXPECT_EQ(worker.NextResult(), 2);
  EXPECT_EQ(worker.pauses(), 1);
}

TEST_F(ThreadTest, StopWhilePausedEndsAfterTheResume) {
  ScriptedWorker worker("t-pause-stop");
  worker.thread().Pause();
  worker.Check();
  worker.thread().WaitPaused();
  worker.thread().Stop();
  worker.thread().Resume();
  EXPECT_EQ(worker.NextResult(), 1);
  worker.thread().Wait();
  EXPECT_EQ(worker.thread().GetState(), Halcor::Thread::kFinished);
  EXPECT_EQ(log.Count("stopping after pause due to stop request"), 1);
}

TEST_F(ThreadTest, PauseRightAfterResumeIsNotLost) {
  // The new pause may arrive before the paused worker has woken up; either
  // way the worker goes on once and then pauses again.
  ScriptedWorker worker("t-repause");
  worker.thread().Pause();
  worker.Check();
  worker.thread().WaitPaused();
  worker.thread().Resume();
  worker.thread().Pause();
  EXPECT_EQ(worker.NextResult(), 2);
  worker.Check();
  worker.thread().WaitPaused();
  EXPECT_EQ(worker.pauses(), 2);
  EXPECT_EQ(worker.thread().GetState(), Halcor::Thread::kPaused);
  worker.thread().Resume();
  EXPECT_EQ(worker.NextResult(), 2);
}

TEST_F(ThreadTest, SecondPauseTakesThePlaceOfTheFirstAfterItsResume) {
  ScriptedWorker worker("t-two-pausers");
  worker.thread().Pause();
  std::thread second([&] { worker.thread().Pause(); });
  worker.thread().Resume();
  second.join();
  worker.Check();
  worker.thread().WaitPaused();
  EXPECT_EQ(worker.pauses(), 1);
  worker.thread().Resume();
  EXPECT_EQ(worker.NextResult(), 2);
}

TEST_F(ThreadTest, PauseOnAFinishedThreadOnlyLogs) {
  auto thread = StartThread("t-done", [] {});
  thread->Wait();
  thread->Pause();
  thread->WaitPaused();
  EXPECT_EQ(thread->GetState(), Halcor::Thread::kFinished);
  EXPECT_EQ(log.Count("t-done:" + thread->GetIdText() + " pause requested by thread {Not-any-thread}"), 1);
  thread->Resume();
  WaitUnregistered("t-done");
}

TEST_F(ThreadTest, EscapingExceptionsAreLoggedAndTheThreadStillFinishes) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* expected;
  };
  const Case cases[] = {
      {"t-throw-std", [] { throw std::runtime_error("disk gone"); }, "unexpected exception occurred: disk gone"},
      {"t-throw-other", [] { throw 42; }, "unexpected exception occurred"},
  };
  for (const Case& c : cases) {
    std::atomic<int> finishes{0};
    auto thread = StartThread(c.name, c.run, {}, {}, [&](std::shared_ptr<Halcor::Thread>) {
      finishes.fetch_add(1);
      throw std::runtime_error("swallowed");
    });
    thread->Wait();
    WaitUnregistered(c.name);
    EXPECT_EQ(thread->GetState(), Halcor::Thread::kFinished) << c.name;
    EXPECT_EQ(finishes.load(), 1) << c.name;
    const std::string prefix = std::string("Thread ") + c.name + ":" + thread->GetIdText() + " ";
    auto lines = log.Matching(prefix);
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[1], prefix + c.expected);
    EXPECT_EQ(lines[2], prefix + "finished");
  }
  EXPECT_EQ(log.Count("swallowed"), 0);
}

TEST_F(ThreadTest, WaitOnSelfIsIgnored) {
  auto thread = StartThread("t-self", [] { Halcor::GetCurrentThread()->Wait(); });
  thread->Wait();
  EXPECT_EQ(log.Count("t-self:" + thread->GetIdText() + " Wait() on self ignored"), 1);
  WaitUnregistered("t-self");
}

TEST_F(ThreadTest, BoundedWaitsGiveUpOnAThreadThatDoesNotEnd) {
  ScriptedWorker busy("t-busy");
  auto quick = StartThread("t-quick", [] {});
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->WaitFor(std::chrono::seconds(60)));
  // The bound holds for the set as a whole, also when an ended thread is in it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitThreadsFor({quick, busy.shared()}, std::chrono::milliseconds(50)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(busy.thread().GetState(), Halcor::Thread::kRunning);
  busy.Quit();
  EXPECT_TRUE(WaitThreadsFor({quick, busy.shared()}, std::chrono::seconds(60)));

  auto self = StartThread("t-self-bounded",
                          [] { EXPECT_FALSE(Halcor::GetCurrentThread()->WaitFor(std::chrono::seconds(60))); });
  ASSERT_TRUE(self);
  self->Wait();
  WaitUnregistered("t-self-bounded");
  WaitUnregistered("t-quick");
}

TEST_F(ThreadTest, FailedCreationIsReportedAndLeavesNothingRunning) {
  struct Case {
    const char* reason;
    const char* expected;
  };
  const Case cases[] = {
      {"Resource temporarily unavailable", "creation failed: Resource temporarily unavailable"},
      {"", "creation failed"},
  };
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  for (const Case& c : cases) {
    std::atomic<int> runs{0};
    const auto countRun = [&] { runs.fetch_add(1); };
    const auto linesBefore = log.Matching("Thread t-nocreate:{id unavailable} ").size();
    env.FailThreadStarts(c.reason);
    // The caller learns it from the result, without looking in the registry.
    EXPECT_FALSE(StartThread("t-nocreate", countRun)) << c.expected;
    auto thread = std::make_shared<Halcor::Thread>(
        "t-nocreate", std::make_unique<Halcor::CallbackRunnable>(countRun, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ThreadRegistry::Instance().RegisterAndStartThread(thread)) << c.expected;
    env.AllowThreadStarts();

    EXPECT_EQ(thread->GetState(), Halcor::Thread::kNew);
    EXPECT_FALSE(ThreadRegistry::Instance().IsThreadRunning("t-nocreate"));
    EXPECT_TRUE(ThreadRegistry::Instance().FindThreadsByName("t-nocreate").empty());
    thread->Wait();  // returns at once
    thread->WaitPaused();
    EXPECT_EQ(runs.load(), 0);
    const auto lines = log.Matching("Thread t-nocreate:{id unavailable} ");
    EXPECT_EQ(lines.size(), linesBefore + 2) << c.expected;
    for (std::size_t i = linesBefore; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], "Thread t-nocreate:{id unavailable} " + std::string(c.expected));
    }

    // Once threads can be created again, the same thread starts and runs once.
    EXPECT_TRUE(ThreadRegistry::Instance().RegisterAndStartThread(thread) == thread);
    thread->Wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(thread->GetState(), Halcor::Thread::kFinished);
    EXPECT_FALSE(thread->Start());
    EXPECT_EQ(log.Count("start ignored: already started"), &c == cases ? 1 : 2);
    WaitUnregistered("t-nocreate");
    EXPECT_EQ(runs.load(), 1);
  }
  EXPECT_EQ(env.RefusedThreadStarts(), 4);
}

TEST_F(ThreadTest, ManyThreadsStopPauseAndResumeConcurrently) {
  // For the race detector: requests from several threads against workers that
  // check in a loop.
  constexpr int kWorkers = 4;
  std::vector<std::shared_ptr<Halcor::Thread>> workers;
  std::atomic<int> resumed{0};
  for (int i = 0; i < kWorkers; ++i) {
    workers.push_back(StartThread("t-busy", [&] {
      for (;;) {
        int result = CheckStopOrPause();
        if (result == 1) return;
        if (result == 2) resumed.fetch_add(1);
        std::this_thread::yield();
      }
    }));
  }
  std::vector<std::thread> controllers;
  for (int c = 0; c < 2; ++c) {
    controllers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (auto& worker : workers) {
          worker->Pause();
          worker->WaitPaused();
          worker->Resume();
        }
      }
    });
  }
  for (auto& controller : controllers) controller.join();
  for (auto& worker : workers) worker->Stop();
  for (auto& worker : workers) worker->Wait();
  for (auto& worker : workers) EXPECT_EQ(worker->GetState(), Halcor::Thread::kFinished);
  WaitUnregistered("t-busy");
  EXPECT_GT(resumed.load(), 0);
}

}  // namespace
