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
    TransferPacer pacer([&] { return c.share; });
    EXPECT_EQ(pacer.Chunk(), c.chunk);
    env.Advance(c.network);
    pacer.Moved(pacer.Chunk());
    EXPECT_EQ(env.Sleeps(), c.slept);
  }
}

TEST_F(TransferPacerTest, TheRateIsMeasuredAfterASecondAndEachWindowAsksForTheShareAgain) {
  std::int64_t share = 0;
  int asked = 0;
  TransferPacer pacer([&] {
    ++asked;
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
}

TEST_F(TransferPacerTest, WallClockJumpsChangeNothing) {
  TransferPacer pacer([] { return 100000; });
  env.ClearSleeps();
  env.SetUnixTime(FakeEnv::kUnixStart + 86400);  // the user's clock moves a day on
  pacer.Moved(50000);
  env.SetUnixTime(FakeEnv::kUnixStart - 86400);  // and back
  pacer.Moved(50000);
  EXPECT_EQ(env.Sleeps(), (std::vector<milliseconds>{milliseconds(490), milliseconds(490)}));
}

}  // namespace
