/*
 * Checks how pages that add a friend get the service's verdict. Begin registers an add, Answer
 * gives a verdict to the adds of that user still without one and says whether there were any, and
 * Wait collects it or gives up after its time limit. Begin has to come before Answer, or the
 * verdict finds nobody.
 */
#include "client/ContactAddWaiters.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Two pages add the same friend: the verdict of the first must survive the
// second add, which begins before the first page has woken up to read it.
TEST(ContactAddWaiters, TwoAddsOfOneUserKeepTheirOwnVerdicts) {
  ContactAddWaiters adds;
  const auto first = adds.Begin("carol");
  ASSERT_TRUE(adds.Answer("carol", 1));
  const auto second = adds.Begin("carol");
  // The verdict is already stored, so a wait of 0 ms is enough to read it.
  EXPECT_EQ(adds.Wait(first, 0ms), 1);
  ASSERT_TRUE(adds.Answer("carol", 1)) << "the second add still waits for its verdict";
  EXPECT_EQ(adds.Wait(second, 0ms), 1);
  EXPECT_FALSE(adds.Answer("carol", 1)) << "nobody waits any more: the answer is late";
}

TEST(ContactAddWaiters, AVerdictReachesEveryAddOfThatUserWaitingThenAndNoOther) {
  ContactAddWaiters adds;
  const auto carol1 = adds.Begin("carol");
  const auto carol2 = adds.Begin("carol");
  const auto dave = adds.Begin("dave");
  // It does not matter whether these threads reach Wait before or after the Answer, as both adds
  // are registered by then. The 30 s are only a bound for a failing run.
  auto first = std::async(std::launch::async, [&] { return adds.Wait(carol1, 30s); });
  auto second = std::async(std::launch::async, [&] { return adds.Wait(carol2, 30s); });
  ASSERT_TRUE(adds.Answer("carol", 0));
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(adds.Wait(dave, 10ms), ContactAddWaiters::kNoVerdict) << "an answer about carol is none about dave";
  EXPECT_FALSE(adds.Answer("dave", 1)) << "dave's add has given up";
}

TEST(ContactAddWaiters, AnyAnswerButOneIsARefusal) {
  struct Case {
    std::int32_t valid;
    int verdict;
  };
  // Only 1 is an acceptance; 2 and -1 both come out as 0.
  for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{2, 0}, Case{-1, 0}}) {
    ContactAddWaiters adds;
    const auto add = adds.Begin("carol");
    ASSERT_TRUE(adds.Answer("carol", c.valid));
    EXPECT_EQ(adds.Wait(add, 0ms), c.verdict) << c.valid;
  }
}

}  // namespace
