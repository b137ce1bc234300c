/*
 * Runs share passes on their worker threads over real files and checks that they take turns and
 * report how they ended. Each finished pass reaches the callback given to SharesWorker::Create,
 * which records it under m_mutex and signals m_changed; the hash hooks use the same pair, so a
 * test waits in one place for either. A test first installs its hook, then starts a pass, waits
 * until a hash is under way, acts while the pass is held, and lets it go on. Results are read once
 * the worker threads have been waited for.
 */
#include "shares/SharesWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/ThreadRegistry.h"
#include "tests/shares/ScanFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

class SharesWorkerTest : public ScanFixture {
 protected:
  // full is true for a load and false for an update; completed is false when the pass was stopped
  // before its end.
  struct Pass {
    bool full;
    bool completed;
    bool operator==(const Pass&) const = default;
  };

  void SetUp() override {
    ScanFixture::SetUp();
    // The callback comes from a worker thread, so it takes m_mutex before it touches m_passes.
    m_worker = SharesWorker::Create(m_db, [this](bool full, bool completed) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_passes.push_back({full, completed});
      m_changed.notify_all();
    });
  }
  void TearDown() override {
    // Must come before the wait: a load still held in the hash hook would not end. The threads
    // must be gone before the members they use through this.
    Release();
    WaitThreads(ThreadRegistry::Instance().FindThreadsMatching("^db-"));
    ScanFixture::TearDown();
  }

  // Until Release, a hash on the load thread waits (and says so first).
  void HoldTheLoad() {
    SetHashHook([this](const std::string& path) {
      std::unique_lock<std::mutex> lock(m_mutex);
      // Recorded before the thread is checked, so hashes on the update thread are listed too,
      // although they do not wait.
      m_hashedOn.emplace_back(path, GetCurrentThreadName());
      if (GetCurrentThreadName() != SharesWorker::kLoadThread) return;
      m_loadHeld = true;
      m_changed.notify_all();
      // The wait gives up m_mutex, which lets the test thread see m_loadHeld and call Release.
      // m_released stays true, so later hashes pass straight through.
      m_changed.wait(lock, [this] { return m_released; });
    });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is evaluated with m_mutex held: it may read the shared members but must not
    // lock the mutex again. The result is false if it still fails after 10 seconds.
    return m_changed.wait_for(lock, 10s, done);
  }

  std::shared_ptr<SharesWorker> m_worker;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Pass> m_passes;
  std::vector<std::pair<std::string, std::string>> m_hashedOn;  // path, thread
  bool m_loadHeld = false;
  bool m_released = false;
};

TEST_F(SharesWorkerTest, TheRescanAndTheUpdateRunOnTheirThreadsOneAtATime) {
  Write("Docs/a.txt", "a");
  Write("Docs/.profile", "shown: the user asked for hidden files");
  const std::string share = Share("Docs");
  ASSERT_TRUE(m_store->SetShowHidden(1));
  HoldTheLoad();
  LogCapture log;

  ASSERT_TRUE(m_worker->StartFromMeLoad());
  ASSERT_TRUE(WaitFor([this] { return m_loadHeld; }));
  EXPECT_FALSE(m_worker->IsSharesReady()) << "a friend's browse waits while a pass runs";

  Write("Docs/b.txt", "b");
  ASSERT_TRUE(m_shares->QueueChangeEvent(std::make_shared<ChangeEvent>(ChangeEvent{Path("Docs/b.txt"), 0, 0})));
  ASSERT_TRUE(m_worker->StartFromMeUpdate());
  ASSERT_TRUE(m_worker->StartFromMeLoad()) << "one waiting behind the running one";
  EXPECT_FALSE(m_worker->StartFromMeLoad()) << "a third would find nothing left to do";
  // Every worker has started; the update must still wait for the load.
  EXPECT_TRUE(WaitUntil([&] { return log.Count("UpdateFromMeFiles: Started") >= 3; }));
  EXPECT_EQ(log.Count("UpdateFromMeFiles: Started"), 3);

  Release();
  ASSERT_TRUE(WaitFor([this] { return m_passes.size() == 3; }));
  // A pass can report before its thread has ended, so the threads are waited for as well. This has
  // to happen before m_mutex is taken below, because the callback and the hook need it.
  WaitThreads(ThreadRegistry::Instance().FindThreadsMatching("^db-fromme-"));
  std::lock_guard<std::mutex> lock(m_mutex);
  // The update took the second or third turn; nobody ran beside another.
  EXPECT_EQ(std::count(m_passes.begin(), m_passes.end(), Pass{true, true}), 2);
  EXPECT_EQ(std::count(m_passes.begin(), m_passes.end(), Pass{false, true}), 1);
  EXPECT_EQ(m_passes[0], (Pass{true, true}));
  using HashedOn = std::vector<std::pair<std::string, std::string>>;
  // Guards the range of two taken from the front in the next check.
  ASSERT_GE(m_hashedOn.size(), 3u);
  EXPECT_EQ(
      HashedOn(m_hashedOn.begin(), m_hashedOn.begin() + 2),
      (HashedOn{{Path("Docs/.profile"), SharesWorker::kLoadThread}, {Path("Docs/a.txt"), SharesWorker::kLoadThread}}));
  // The file appeared while the first load was held, so either thread may be the one to hash it.
  // The sum allows 1 + 0 or 0 + 1, and 2 would mean it was hashed twice.
  EXPECT_EQ(std::count(m_hashedOn.begin(), m_hashedOn.end(),
                       std::make_pair(Path("Docs/b.txt"), std::string(SharesWorker::kUpdateThread))) +
                std::count(m_hashedOn.begin(), m_hashedOn.end(),
                           std::make_pair(Path("Docs/b.txt"), std::string(SharesWorker::kLoadThread))),
            1);
  EXPECT_TRUE(m_worker->IsSharesReady());
  EXPECT_EQ(Deleted(share),
            (std::map<std::string, std::string>{{"Docs\\.profile", "0"}, {"Docs\\a.txt", "0"}, {"Docs\\b.txt", "0"}}));
}

// Signing out stops the database workers: the pass ends early, says so,
// and its events wait for the next one.
TEST_F(SharesWorkerTest, AStoppedUpdateReportsItAndItsEventsWait) {
  Share("Docs");
  Write("Docs/c.txt", std::string(1 << 20, 'c'));
  // The inner block drops m_mutex before the long wait, or WaitFor could not wake up. The loop
  // gives up after 10000 sleeps of 1 ms, so a stop that never arrives fails the test instead of
  // hanging it.
  SetHashHook([this](const std::string&) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_loadHeld = true;
      m_changed.notify_all();
    }
    // Hashing goes on only once the stop has arrived.
    for (int i = 0; i < 10000 && !Halcor::GetCurrentThread()->IsStopRequested(); ++i) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(m_shares->QueueChangeEvent(std::make_shared<ChangeEvent>(ChangeEvent{Path("Docs/c.txt"), 0, 0})));
  ASSERT_TRUE(m_worker->StartFromMeUpdate());
  ASSERT_TRUE(WaitFor([this] { return m_loadHeld; }));
  const ThreadSet stopped = ThreadRegistry::Instance().StopThreadsByName(SharesWorker::kUpdateThread);
  WaitThreads(stopped);
  std::lock_guard<std::mutex> lock(m_mutex);
  EXPECT_EQ(m_passes, std::vector<Pass>{(Pass{false, false})});
  // The interrupted event still counts as queued, ready for a later pass.
  EXPECT_EQ(m_shares->QueuedChangeCount(), 1u);
  EXPECT_TRUE(m_worker->IsSharesReady());
}

}  // namespace
