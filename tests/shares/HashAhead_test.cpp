// The helpers that hash ahead of a scan obey the scanning worker's stop and
// pause within one block, and a pause requested while the worker waits for
// a helper's file is entered by the worker itself.
#include "shares/HashAhead.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>

#include "base/Checksum.h"
#include "base/Thread.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr std::size_t kFiles = 3;

// A file that never ends: block after block until the worker is stopped.
struct EndlessFiles {
  std::array<std::atomic<int>, kFiles> begun{};
  std::array<std::atomic<int>, kFiles> blocks{};
  std::array<std::atomic<int>, kFiles> checking{};  // inside CheckStopOrPause
  std::array<std::atomic<int>, kFiles> blocksWhileHeld{};
  std::array<std::atomic<int>, kFiles> blocksAfterStop{};
  std::atomic<bool> held{false};
  std::atomic<bool> stopped{false};

  HashAhead::HashFunction Function() {
    return [this](const HashAhead::Job& job, std::string& checksum, const std::shared_ptr<ProgressTracker>&) {
      const std::size_t i = static_cast<std::size_t>(job.path[0] - 'a');
      ++begun[i];
      for (;;) {
        ++checking[i];
        const int check = CheckStopOrPause();
        --checking[i];
        if (check == 1) {
          checksum.clear();
          return FileHasher::Outcome{kChecksumStopped, false};
        }
        ++blocks[i];
        if (held) ++blocksWhileHeld[i];
        if (stopped) ++blocksAfterStop[i];
      }
    };
  }
  bool AllAt(const std::array<std::atomic<int>, kFiles>& counts, int atLeast) const {
    for (const auto& count : counts) {
      if (count.load() < atLeast) return false;
    }
    return true;
  }
};

TEST(HashAhead, HelpersHoldForTheWorkersPauseAndEndAtItsStopWithinOneBlock) {
  EndlessFiles files;
  std::atomic<int> taken{-1};
  std::atomic<std::size_t> left{99};
  auto worker = StartThread("db-hash-ahead-test", [&] {
    std::vector<HashAhead::Job> jobs = {{"a", {1, 0}}, {"b", {1, 0}}, {"c", {1, 0}}};
    std::shared_ptr<HashAhead> pool = HashAhead::Start(std::move(jobs), kFiles, files.Function());
    // Each file in a helper's hands before the worker waits for the first.
    if (!WaitUntil([&] { return files.AllAt(files.begun, 1); })) return;
    HashAhead::Done done;
    if (pool->Take("a", done, nullptr)) taken = done.outcome.result;
    left = pool->Finish().size();
  });
  ASSERT_TRUE(worker);
  ASSERT_TRUE(WaitUntil([&] { return files.AllAt(files.blocks, 1); }));

  // The worker waits in Take, not at a check of its own: the helpers' hold wakes it to enter the pause.
  worker->Pause();
  EXPECT_TRUE(WaitUntil([&] { return worker->GetState() == Halcor::Thread::kPaused; }, std::chrono::seconds(20)));
  files.held = true;
  EXPECT_TRUE(WaitUntil([&] { return files.AllAt(files.checking, 1); }, std::chrono::seconds(20)))
      << "every helper waits out the pause";
  for (std::size_t i = 0; i < kFiles; ++i) EXPECT_LE(files.blocksWhileHeld[i].load(), 1) << i;
  files.held = false;

  std::array<int, kFiles> before{};
  for (std::size_t i = 0; i < kFiles; ++i) before[i] = files.blocks[i].load();
  worker->Resume();
  EXPECT_TRUE(WaitUntil([&] {
    for (std::size_t i = 0; i < kFiles; ++i) {
      if (files.blocks[i].load() <= before[i]) return false;
    }
    return true;
  })) << "the helpers go on after the pause";

  worker->Stop();
  files.stopped = true;
  // Bounded, so that helpers that never end fail the test instead of hanging it.
  ASSERT_TRUE(worker->WaitFor(std::chrono::seconds(20))) << "the helpers end at the stop";
  for (std::size_t i = 0; i < kFiles; ++i) EXPECT_LE(files.blocksAfterStop[i].load(), 1) << i;
  EXPECT_EQ(taken.load(), static_cast<int>(kChecksumStopped));
  EXPECT_EQ(left.load(), 2u) << "b and c ended stopped; the helpers have left";
}

// Without helpers (none could start) the worker hashes every file itself, in the walk's order.
TEST(HashAhead, TheWorkerHashesWhatNoHelperTook) {
  std::vector<std::string> order;
  auto hash = [&](const HashAhead::Job& job, std::string& checksum, const std::shared_ptr<ProgressTracker>&) {
    order.push_back(job.path);
    checksum = Md5Hex(job.path);
    return FileHasher::Outcome{kChecksumDone, false};
  };
  std::shared_ptr<HashAhead> pool = HashAhead::Start({{"a", {1, 0}}, {"b", {1, 0}}, {"c", {1, 0}}}, 0, hash);
  HashAhead::Done done;
  ASSERT_TRUE(pool->Take("b", done, nullptr));
  EXPECT_EQ(done.checksum, Md5Hex("b"));
  EXPECT_FALSE(pool->Take("b", done, nullptr)) << "taken once";
  EXPECT_FALSE(pool->Take("other", done, nullptr)) << "not a job: the caller hashes it";
  ASSERT_TRUE(pool->Take("a", done, nullptr));
  EXPECT_EQ(pool->Finish().size(), 0u) << "c was never begun";
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
