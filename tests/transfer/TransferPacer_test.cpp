// The pace of a file's data: sleeps that hold each chunk to the bandwidth
// share, the measured rate and the chunk that follows it, all on the
// environment's steady clock.
#include "transfer/TransferPacer.h"

#include <gtest/gtest.h>

#include "tests/support/FakeEnv.h"
#include "transfer/TransferTypes.h"

namespace {

using std::chrono::milliseconds;

class TransferPacerTest : public ::testing::Test {
 protected:
  FakeEnv env;
  ScopedEnvInstaller installed{env};
};

TEST_F(TransferPacerTest, EachChunkIsHeldToTheShareEndingTenMillisecondsEarly) {
  struct Case {
    std::int64_t share;  // bytes per second, 0 none
    std::size_t chunk;   // the chunk it asks for
    milliseconds network;  // how long the chunk took to move
    std::vector<milliseconds> slept;
  };
  const Case cases[] = {
      {0, 65536, milliseconds(0), {}},
      {1000000, 65536, milliseconds(0), {milliseconds(55)}},  // 65 ms due
      {1000000, 65536, milliseconds(60), {}},                 // the network was slower than the share
      {10000, 10000, milliseconds(0), {milliseconds(990)}},   // a share below 64 KiB is the chunk
      {10000, 10000, milliseconds(400), {milliseconds(590)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    env.ClearSleeps();
    TransferPacer pacer([&](std::int64_t) { return c.share; });
    EXPECT_EQ(pacer.Chunk(), c.chunk);
    env.Advance(c.network);
    pacer.Moved(pacer.Chunk());
    EXPECT_EQ(env.Sleeps(), c.slept);
  }
}

TEST_F(TransferPacerTest, TheRateIsMeasuredAfterASecondAndEachWindowAsksForTheShareAgain) {
  std::int64_t share = 0;
  int asked = 0;
  std::vector<std::int64_t> told;  // the rates the share was asked with
  TransferPacer pacer([&](std::int64_t rate) {
    ++asked;
    told.push_back(rate);
    return share;
  });
  env.Advance(milliseconds(500));
  TransferPacer::Step step = pacer.Moved(20000);
  EXPECT_EQ(step.status, kTransferQueued) << "starting until a rate is known";
  EXPECT_EQ(step.rate, 0);
  env.Advance(milliseconds(501));
  step = pacer.Moved(20000);
  EXPECT_EQ(step.status, kTransferTransferring);
  EXPECT_EQ(step.rate, 40000 * 1000 / 1001);
  EXPECT_EQ(asked, 1);

  // The next window: the share is asked for again and the chunk follows
  // the slower of it and the rate.
  share = 50000;
  env.Advance(milliseconds(2000));
  step = pacer.Moved(20000);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(step.rate, 60000 * 1000 / 3001);
  EXPECT_EQ(pacer.Chunk(), static_cast<std::size_t>(step.rate));
  // Asked first before anything was measured, then with the rate the window measured.
  EXPECT_EQ(told, (std::vector<std::int64_t>{0, step.rate}));
}

// On a link faster than the share the chunks follow each other at the
// share's pace: waking 10 ms early must not make every chunk 10 ms shorter
// (64 KiB at 1 MiB/s would then run at 1.2 MiB/s).
TEST_F(TransferPacerTest, AFastLinkIsHeldToTheShareOverManyChunks) {
  struct Case {
    std::int64_t share;
    std::size_t chunks;
  };
  const Case cases[] = {{1024 * 1024, 160}, {100 * 1024, 60}, {3000000, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    TransferPacer pacer([&](std::int64_t) { return c.share; });
    const auto start = env.SteadyNow();
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < c.chunks; ++i) {
      env.Advance(milliseconds(1));  // the network's time for a chunk
      bytes += static_cast<std::int64_t>(pacer.Chunk());
      pacer.Moved(pacer.Chunk());
    }
    const double seconds = std::chrono::duration<double>(env.SteadyNow() - start).count();
    EXPECT_NEAR(static_cast<double>(bytes) / seconds, static_cast<double>(c.share), c.share * 0.01);
  }
}

// A transfer that joins, or a new limit, changes the share at once: the
// next chunk is paced by it, not by the share of the window before.
TEST_F(TransferPacerTest, AChangeOfTheRunningTransfersIsPacedFromTheNextChunk) {
  std::int64_t share = 1000000;
  std::uint64_t changes = 7;
  int asked = 0;
  TransferPacer pacer(
      [&](std::int64_t) {
        ++asked;
        return share;
      },
      [&] { return changes; });
  env.ClearSleeps();
  pacer.Moved(65536);
  EXPECT_EQ(asked, 1) << "nothing changed";
  share = 100000;
  ++changes;
  pacer.Moved(65536);
  EXPECT_EQ(asked, 2);
  // 65.5 ms due for the first chunk, 655.4 ms more for the second.
  EXPECT_EQ(env.Sleeps(), (std::vector<milliseconds>{milliseconds(55), milliseconds(655)}));
}

// A limit that goes while a slow rate is measured: the chunks follow the
// new share at once, not the rate measured under the old one.
TEST_F(TransferPacerTest, ALiftedLimitTakesWholeChunksAtOnce) {
  std::int64_t share = 16 * 1024;
  std::uint64_t changes = 0;
  TransferPacer pacer([&](std::int64_t) { return share; }, [&] { return changes; });
  for (int chunk = 0; chunk < 8; ++chunk) pacer.Moved(pacer.Chunk());
  ASSERT_EQ(pacer.Chunk(), 16u * 1024) << "the share and the rate measured under it";
  share = 0;
  ++changes;
  const TransferPacer::Step step = pacer.Moved(pacer.Chunk());
  EXPECT_EQ(pacer.Chunk(), TransferPacer::kMaxChunk);
  EXPECT_EQ(step.status, kTransferTransferring) << "the rate measured before still shows";
}

// A chunk that took longer than its share allows starts the pace anew: the
// time lost is not made up for by chunks without sleeps.
TEST_F(TransferPacerTest, ASlowChunkIsNotMadeUpForWithABurst) {
  TransferPacer pacer([](std::int64_t) { return 65536; });
  env.ClearSleeps();
  env.Advance(milliseconds(3000));  // a stall of three chunks' time
  pacer.Moved(65536);
  pacer.Moved(65536);
  EXPECT_EQ(env.Sleeps(), (std::vector<milliseconds>{milliseconds(990)}));
}

// What came before the share held it (a limit set mid-file) is counted in
// the rate but never slept for, and the chunk after it is paced from then:
// it earns no burst, nor a sleep for what was not paced.
TEST_F(TransferPacerTest, WhatArrivedBeforeTheShareIsMeasuredButNotPaced) {
  TransferPacer pacer([](std::int64_t) { return 65536; });
  env.ClearSleeps();
  pacer.Arrived(1024 * 1024);
  pacer.Arrived(1024 * 1024);
  EXPECT_TRUE(env.Sleeps().empty());
  pacer.Moved(65536);
  EXPECT_EQ(env.Sleeps(), (std::vector<milliseconds>{milliseconds(990)}));
  // 990 ms slept, then 1001 more: the first rate counts every byte.
  env.Advance(milliseconds(1001));
  EXPECT_EQ(pacer.Arrived(0).rate, std::int64_t{2 * 1024 * 1024 + 65536} * 1000 / 1991);
}

TEST_F(TransferPacerTest, WallClockJumpsChangeNothing) {
  TransferPacer pacer([](std::int64_t) { return 100000; });
  env.ClearSleeps();
  env.SetUnixTime(FakeEnv::kUnixStart + 86400);  // the user's clock moves a day on
  pacer.Moved(50000);
  env.SetUnixTime(FakeEnv::kUnixStart - 86400);  // and back
  pacer.Moved(50000);
  // The second chunk counts from when the first was due, 10 ms after the
  // first sleep ended.
  EXPECT_EQ(env.Sleeps(), (std::vector<milliseconds>{milliseconds(490), milliseconds(500)}));
}

}  // namespace
