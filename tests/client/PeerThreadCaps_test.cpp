/*
 * Exercises the thread caps through Take, Release and Running, first with a scripted sequence on
 * one thread, then with four threads at once. A take that succeeds raises the running count and is
 * paired with a release of the same peer. A refused take leaves the count alone.
 */
#include "client/PeerThreadCaps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each step takes (+) or releases (-) a thread of a peer; the caps are 3 in all, 2 each.
TEST(PeerThreadCaps, ThreadsAreCappedInAllAndPerPeerAndReleasedOnes) {
  struct Step {
    char op;
    const char* peer;
    bool taken;
    std::size_t running;
  };
  const std::vector<Step> steps = {
      {'+', "10.0.0.1", true, 1},  {'+', "10.0.0.1", true, 2},  {'+', "10.0.0.1", false, 2},
      {'+', "bob", true, 3},       {'+', "carol", false, 3},    {'-', "10.0.0.1", true, 2},
      {'+', "carol", true, 3},     {'-', "nobody", true, 3},    {'-', "bob", true, 2},
      {'-', "bob", true, 2},  // a release without a take changes nothing
  };
  PeerThreadCaps caps(3, 2);
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(1, step.op) + step.peer);
    if (step.op == '+') {
      EXPECT_EQ(caps.Take(step.peer), step.taken);
    } else {
      caps.Release(step.peer);
    }
    EXPECT_EQ(caps.Running(), step.running);
  }
}

TEST(PeerThreadCaps, ThreadsRacingForTheLastPlacesNeverPassTheCap) {
  PeerThreadCaps caps(8, 8);
  std::vector<std::thread> racers;
  std::atomic<int> taken{0};
  for (int i = 0; i < 4; ++i) {
    racers.emplace_back([&, i] {
      for (int n = 0; n < 1000; ++n) {
        const std::string peer = "peer" + std::to_string(n % 3);
        if (caps.Take(peer)) {
          EXPECT_LE(caps.Running(), 8u);
          ++taken;
          caps.Release(peer);
        }
      }
    });
  }
  for (std::thread& racer : racers) racer.join();
  EXPECT_GT(taken.load(), 0);
  // Takes and releases balance once the racers are joined, so a count other than 0 would mean a
  // lost update.
  EXPECT_EQ(caps.Running(), 0u);
}

}  // namespace
