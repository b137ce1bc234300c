// The per-user locks of the browse database between threads: re-entry by
// the owner (a thread or a token), pausing a named holder, and waits that
// always end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "peers/BrowseDb.h"
#include "peers/UserLock.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;

// Bounded polling for a condition another thread makes true.
template <class Predicate>
bool Eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Ends threads that a failed test left waiting, so the program still exits.
void Release(const ThreadSet& threads) {
  for (const auto& thread : threads) {
    thread->Resume();
    thread->Stop();
  }
  WaitThreadsFor(threads, kBound);
}

// Whether another thread can take the lock within a few of its attempts
// (and gives it back); a probe that cannot is told to stop.
bool FreeForOthers(BrowseDb& browse, const std::string& nick) {
  std::atomic<bool> taken{false};
  auto probe = StartThread("probe", [&] {
    if (!browse.LockUser(nick, false)) return;
    taken = true;
    browse.UnlockUser(nick, false);
  });
  if (!probe) return false;
  if (!probe->WaitFor(300ms)) probe->Stop();
  probe->Wait();
  return taken.load();
}

TEST(BrowseDbLocks, TheOwningThreadReentersAndMustReleaseEveryLevel) {
  BrowseDb browse;
  ASSERT_TRUE(browse.LockUser("bob", false));
  ASSERT_TRUE(browse.LockUser("bob", true));
  browse.UnlockUser("bob", true);
  std::atomic<bool> otherGotIt{false};
  std::thread other([&] {
    otherGotIt = browse.LockUser("bob", false);
    browse.UnlockUser("bob", false);
  });
  std::this_thread::sleep_for(150ms);  // longer than one attempt of the waiter
  EXPECT_FALSE(otherGotIt.load()) << "one level is still held";
  browse.UnlockUser("bob", false);
  other.join();
  EXPECT_TRUE(otherGotIt.load());
  // Other friends' locks are independent.
  ASSERT_TRUE(browse.LockUser("bob", false));
  EXPECT_TRUE(FreeForOthers(browse, "carol"));
  browse.UnlockUser("bob", false);
}

TEST(BrowseDbLocks, ATokenHoldMovesBetweenThreadsAndOnlyItsOwnerReleasesIt) {
  BrowseDb browse;
  const UserLock::Token token = BrowseDb::NewLockToken();
  ASSERT_TRUE(browse.LockUser("bob", false, token));
  // Re-entry by the token's holder, from another thread.
  std::thread([&] { EXPECT_TRUE(browse.LockUser("bob", false, token)); }).join();
  // Neither this thread without the token nor another token releases it.
  browse.UnlockUser("bob", false);
  browse.UnlockUser("bob", false, BrowseDb::NewLockToken());
  std::thread([&] { browse.UnlockUser("bob", false, token); }).join();
  EXPECT_FALSE(FreeForOthers(browse, "bob"));
  browse.UnlockUser("bob", false, token);
  EXPECT_TRUE(FreeForOthers(browse, "bob"));
}

// The deadlock this guards against: two request threads share one name; one
// holds the friend's lock in named mode, and the other, waiting for it,
// must pause the holder, never itself.
TEST(BrowseDbLocks, AWaiterPausesTheNamedHolderButNeverItself) {
  BrowseDb browse;
  std::atomic<bool> holding{false};
  std::atomic<bool> waiterDone{false};
  std::atomic<bool> holderResumed{false};
  std::atomic<bool> holderRelocked{false};

  auto holder = StartThread(
      "web_io_service",
      [&] {
        if (!browse.LockUser("bob", true)) return;
        ASSERT_TRUE(browse.LockUser("bob", true));  // nested: the pause gives up both levels
        holding = true;
        while (!waiterDone) {
          const int check = CheckStopOrPause();
          if (check == 1) return;
          if (check == 2) {
            holderResumed = true;
            holderRelocked = browse.LockUser("bob", true);
            browse.UnlockUser("bob", true);
            return;
          }
          std::this_thread::sleep_for(1ms);
        }
        browse.UnlockUser("bob", true);
        browse.UnlockUser("bob", true);
      },
      [&] { browse.UnlockOwnUsers(); });
  ASSERT_TRUE(holder);
  ASSERT_TRUE(Eventually([&] { return holding.load(); }));

  auto waiter = StartThread("web_io_service", [&] {
    if (browse.LockUser("bob", false)) {
      browse.UnlockUser("bob", false);
      waiterDone = true;
    }
  });
  ASSERT_TRUE(waiter);
  const ThreadSet both{holder, waiter};
  const bool ended = WaitThreadsFor(both, kBound);
  if (!ended) Release(both);
  ASSERT_TRUE(ended) << "the waiter or the holder never got the lock";
  EXPECT_TRUE(waiterDone.load());
  EXPECT_TRUE(holderResumed.load());
  EXPECT_TRUE(holderRelocked.load());
  EXPECT_TRUE(FreeForOthers(browse, "bob"));
}

// A request thread asking for a friend's lock in named mode (subscribing a
// folder) while a parse holds it: the request waits for the parse to end
// and the parse is not interrupted.
TEST(BrowseDbLocks, ANamedRequestWaitsForAParseWithoutPausingIt) {
  BrowseDb browse;
  std::atomic<bool> parsing{false};
  std::atomic<bool> finishParse{false};
  std::atomic<bool> parsePaused{false};
  std::atomic<bool> subscribed{false};

  auto parse = StartThread("db-parse-bob", [&] {
    if (!browse.LockUser("bob", false)) return;
    parsing = true;
    while (!finishParse) {
      const int check = CheckStopOrPause();
      if (check == 2) parsePaused = true;
      if (check == 1) break;
      std::this_thread::sleep_for(1ms);
    }
    browse.UnlockUser("bob", false);
  });
  ASSERT_TRUE(parse);
  ASSERT_TRUE(Eventually([&] { return parsing.load(); }));

  auto request = StartThread("web_io_service", [&] {
    if (!browse.LockUser("bob", true)) return;
    subscribed = true;
    browse.UnlockUser("bob", true);
  });
  ASSERT_TRUE(request);
  std::this_thread::sleep_for(250ms);  // a few attempts of the request
  EXPECT_FALSE(subscribed.load());
  finishParse = true;

  const ThreadSet both{parse, request};
  const bool ended = WaitThreadsFor(both, kBound);
  if (!ended) Release(both);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(subscribed.load());
  EXPECT_FALSE(parsePaused.load());
}

TEST(BrowseDbLocks, AWorkerToldToStopGivesUpWaiting) {
  BrowseDb browse;
  ASSERT_TRUE(browse.LockUser("bob", false));
  std::atomic<int> result{-1};
  auto worker = StartThread("db-tome-update", [&] { result = browse.LockUser("bob", true) ? 1 : 0; });
  ASSERT_TRUE(worker);
  std::this_thread::sleep_for(50ms);
  worker->Stop();
  const bool ended = worker->WaitFor(kBound);
  if (!ended) Release({worker});
  ASSERT_TRUE(ended);
  EXPECT_EQ(result.load(), 0);
  browse.UnlockUser("bob", false);
}

}  // namespace
