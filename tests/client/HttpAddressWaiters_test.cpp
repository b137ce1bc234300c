// The pages' waits for the address of a friend's file: two waits with one
// key keep apart, each answer goes to one wait, a late answer finds none,
// and a wait without an answer ends at its limit.
#include "client/HttpAddressWaiters.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(HttpAddressWaiters, TwoWaitsWithOneKeyEachGetAnAnswerOfTheirOwn) {
  HttpAddressWaiters waits;
  const auto first = waits.Begin("bob/file=a");
  const auto second = waits.Begin("bob/file=a");
  auto firstAnswer = std::async(std::launch::async, [&] { return waits.Wait(first, 30s); });
  ASSERT_TRUE(waits.Answer("bob/file=a", "http://h:1/699?one"));
  EXPECT_EQ(firstAnswer.get(), "http://h:1/699?one") << "the oldest wait takes the first answer";
  ASSERT_TRUE(waits.Answer("bob/file=a", "http://h:1/699?two")) << "the second still waits for its own";
  EXPECT_EQ(waits.Wait(second, 0ms), "http://h:1/699?two");
  EXPECT_FALSE(waits.Answer("bob/file=a", "http://h:1/699?three")) << "nobody waits: a late answer";
}

TEST(HttpAddressWaiters, AnAnswerReachesOnlyAWaitOfItsKeyAndAWaitEndsAtItsLimit) {
  HttpAddressWaiters waits;
  const auto bob = waits.Begin("bob/file=a");
  const auto carol = waits.Begin("carol/file=a");
  ASSERT_TRUE(waits.Answer("carol/file=a", "http://c:2/699?x"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(waits.Wait(bob, 50ms), "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_EQ(waits.Wait(carol, 0ms), "http://c:2/699?x");
  EXPECT_FALSE(waits.Answer("bob/file=a", "http://b:1/699?y")) << "bob's wait has given up";

  // A wait whose request never went out is forgotten.
  const auto cancelled = waits.Begin("dave/q");
  waits.Cancel(cancelled);
  EXPECT_FALSE(waits.Answer("dave/q", "http://d:3/699?z"));
}

}  // namespace
