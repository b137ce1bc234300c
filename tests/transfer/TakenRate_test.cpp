// The rate an uploader shows: what the friend took grows in steps, a
// window's worth a few seconds apart at a low rate, and the rate is the
// slope between them, whenever it is asked; the buffers filled at the
// start and a friend that takes nothing for the span have none.
#include "transfer/TakenRate.h"

#include <gtest/gtest.h>

#include "tests/support/FakeEnv.h"

namespace {

using std::chrono::milliseconds;

TEST(TakenRateTest, StepsOfAWindowAFewSecondsApartGiveAnEvenRate) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TakenRate rate;
  EXPECT_EQ(rate.Rate(), 0) << "nothing taken yet";
  // The buffers on the way fill at once: no rate of the friend's.
  rate.Add(0);
  rate.Add(256 * 1024);
  env.Advance(milliseconds(10));
  rate.Add(320 * 1024);
  EXPECT_EQ(rate.Rate(), 0);
  env.Advance(TakenRate::kFill);
  std::int64_t taken = 320 * 1024;
  rate.Add(taken);
  EXPECT_EQ(rate.Rate(), 0) << "one step says no rate";
  // 64 KiB every four seconds, looked at every half second in between: a
  // count over a fixed window would see one step or two.
  for (int second = 1; second <= 40; ++second) {
    for (int half = 0; half < 2; ++half) {
      env.Advance(milliseconds(500));
      if (second % 4 == 0 && half == 1) taken += 64 * 1024;
      rate.Add(taken);
      if (second > 8) EXPECT_EQ(rate.Rate(), 16 * 1024) << second << " s";
    }
  }
  // Nothing for the span: no rate.
  env.Advance(TakenRate::kSpan + milliseconds(1));
  rate.Add(taken);
  EXPECT_EQ(rate.Rate(), 0);
  // And from the next steps on, the new rate alone.
  for (int step = 1; step <= 4; ++step) {
    env.Advance(milliseconds(1000));
    rate.Add(taken += 32 * 1024);
  }
  EXPECT_EQ(rate.Rate(), 32 * 1024);
}

// A friend's window may let two steps come close together: their slope is
// the network's speed, not the friend's.
TEST(TakenRateTest, StepsAMomentApartSayNoRate) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TakenRate rate;
  rate.Add(0);
  env.Advance(TakenRate::kFill);
  rate.Add(64 * 1024);
  env.Advance(milliseconds(10));
  rate.Add(128 * 1024);
  EXPECT_EQ(rate.Rate(), 0);
  env.Advance(TakenRate::kLeast);
  rate.Add(192 * 1024);
  EXPECT_GT(rate.Rate(), 0);
  EXPECT_LT(rate.Rate(), 64 * 1024);
}

}  // namespace
