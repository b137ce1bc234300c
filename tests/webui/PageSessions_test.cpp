/*
 * Exercises the store of page tokens and one-time keys against a fake clock that the tests move by
 * hand. A test opens tokens or draws login, entry or launch keys, advances the time, and checks
 * what Admit and the Take methods still accept. A successful Admit restarts a token's idle time
 * and a successful Take uses up its key, so the order of the checks is part of each test.
 */
#include "webui/PageSessions.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeEnv.h"

namespace {

using namespace std::chrono_literals;

class PageSessionsTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the fake environment has to exist
  // before it is installed, and be installed before the store is made.
  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  // Tokens end after one idle hour and login keys after three minutes, the limits that the steps
  // in time below are measured against.
  PageSessions m_sessions{1h, 3min};
};

TEST_F(PageSessionsTest, TokensAreRandomHexAndAdmitOnlyThemselves) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string token = m_sessions.Open();
    EXPECT_TRUE(boost::regex_match(token, boost::regex("[0-9a-f]{32}"))) << token;
    seen.insert(token);
  }
  // A set drops duplicates, so 20 entries mean that no token was drawn twice.
  EXPECT_EQ(seen.size(), 20u);
  const std::string token = *seen.begin();
  // Near misses: nothing, one character short, one too many, and the right length with other
  // content.
  for (const std::string& guess : {std::string(), token.substr(0, 31), token + "0", std::string(32, '0')}) {
    EXPECT_FALSE(m_sessions.Admit(guess)) << guess;
  }
  EXPECT_TRUE(m_sessions.Admit(token));
}

TEST_F(PageSessionsTest, ATokenEndsAfterTheIdleLimitAndEachUseStartsItAgain) {
  const std::string used = m_sessions.Open();
  const std::string idle = m_sessions.Open();
  m_env.Advance(59min);
  // This use restarts the idle time. At 118 minutes the used token has been idle for 59 and still
  // passes, while the other has been idle for all 118.
  EXPECT_TRUE(m_sessions.Admit(used));
  m_env.Advance(59min);
  EXPECT_TRUE(m_sessions.Admit(used)) << "used within the limit";
  EXPECT_FALSE(m_sessions.Admit(idle)) << "idle past the limit";
  // Exactly one hour after the last use, so reaching the limit already ends a token.
  m_env.Advance(1h);
  EXPECT_FALSE(m_sessions.Admit(used));
  EXPECT_EQ(m_sessions.OpenCount(), 0u) << "ended tokens are not kept";
}

TEST_F(PageSessionsTest, EndingOneOrAllTokens) {
  const std::string a = m_sessions.Open();
  const std::string b = m_sessions.Open();
  const std::string c = m_sessions.Open();
  m_sessions.End(a);
  EXPECT_FALSE(m_sessions.Admit(a));
  EXPECT_TRUE(m_sessions.Admit(b));
  // Both keys are drawn before EndAll, so the checks after it show that it clears keys as well as
  // tokens.
  const std::string key = m_sessions.NewLoginKey();
  const std::string entry = m_sessions.NewEntryKey();
  m_sessions.EndAll();
  EXPECT_FALSE(m_sessions.Admit(b));
  EXPECT_FALSE(m_sessions.Admit(c));
  EXPECT_FALSE(m_sessions.TakeLoginKey(key)) << "a sign-out ends the sign-ins under way too";
  EXPECT_FALSE(m_sessions.TakeEntryKey(entry));
}

TEST_F(PageSessionsTest, ALoginKeyIsTakenOnceWithinItsLifetime) {
  const std::string early = m_sessions.NewLoginKey();
  const std::string late = m_sessions.NewLoginKey();
  EXPECT_TRUE(boost::regex_match(early, boost::regex("[0-9a-f]{32}"))) << early;
  EXPECT_FALSE(m_sessions.TakeLoginKey(""));
  // A wrong guess must not use up the real key, which is still taken on the next line.
  EXPECT_FALSE(m_sessions.TakeLoginKey(early + "x"));
  EXPECT_TRUE(m_sessions.TakeLoginKey(early));
  EXPECT_FALSE(m_sessions.TakeLoginKey(early)) << "once";
  // Exactly the lifetime, which already counts as too late.
  m_env.Advance(3min);
  EXPECT_FALSE(m_sessions.TakeLoginKey(late)) << "forgotten after its lifetime";
}

TEST_F(PageSessionsTest, AnEntryKeyIsTakenOnceWithinItsShortLifetimeAndIsNoLoginKey) {
  const std::string entry = m_sessions.NewEntryKey();
  const std::string late = m_sessions.NewEntryKey();
  const std::string login = m_sessions.NewLoginKey();
  EXPECT_TRUE(boost::regex_match(entry, boost::regex("[0-9a-f]{32}"))) << entry;
  // Trying a key as the wrong kind fails without using it up: the entry key is taken just below,
  // and the login key at the end.
  EXPECT_FALSE(m_sessions.TakeLoginKey(entry));
  EXPECT_FALSE(m_sessions.TakeEntryKey(login));
  EXPECT_TRUE(m_sessions.TakeEntryKey(entry));
  EXPECT_FALSE(m_sessions.TakeEntryKey(entry)) << "once";
  // One minute is enough to end an entry key, while the login key has two of its three minutes
  // left.
  m_env.Advance(1min);
  EXPECT_FALSE(m_sessions.TakeEntryKey(late)) << "forgotten after its lifetime";
  EXPECT_TRUE(m_sessions.TakeLoginKey(login)) << "which is shorter than a login key's";
}

TEST_F(PageSessionsTest, EachStoreHasAPageHostOfItsOwnBelowLocalhost) {
  const PageSessions other;
  EXPECT_TRUE(boost::regex_match(m_sessions.PageHost(), boost::regex("[0-9a-f]{32}\\.localhost")))
      << m_sessions.PageHost();
  EXPECT_NE(other.PageHost(), m_sessions.PageHost());
}

TEST_F(PageSessionsTest, TheLaunchKeyIsTakenOnceAndTheOwnerWritesTheNext) {
  EXPECT_FALSE(m_sessions.TakeLaunchKey("")) << "no key before the first is drawn";
  std::atomic<int> taken{0};
  m_sessions.SetLaunchKeyTaken([&] {
    ++taken;
    // The owner draws the next key from inside the call: no lock is held.
    m_sessions.NewLaunchKey();
  });
  const std::string first = m_sessions.NewLaunchKey();
  // A key short of its first character is refused, and the callback does not run, so the count
  // stays 0.
  EXPECT_FALSE(m_sessions.TakeLaunchKey(first.substr(1)));
  EXPECT_EQ(taken.load(), 0);
  EXPECT_TRUE(m_sessions.TakeLaunchKey(first));
  EXPECT_EQ(taken.load(), 1);
  EXPECT_FALSE(m_sessions.TakeLaunchKey(first));
  // This key was drawn inside the callback while the first was being taken, so it is there without
  // another NewLaunchKey here.
  const std::string second = m_sessions.LaunchKey();
  EXPECT_EQ(second.size(), 32u);
  EXPECT_NE(second, first);
  EXPECT_TRUE(m_sessions.TakeLaunchKey(second));
}

// A flood of sign-ins from other accounts' programs cannot grow the store without bound.
TEST_F(PageSessionsTest, TheStoreKeepsABoundedNumberAndDropsTheLeastRecentlyUsed) {
  const std::string kept = m_sessions.Open();
  // Twice the limit, plus the kept token, so the store has to drop tokens along the way.
  for (std::size_t i = 0; i < 2 * PageSessions::kMaxTokens; ++i) {
    // A second between openings gives the tokens different times of last use, so which one is
    // oldest is clear.
    m_env.Advance(1s);
    m_sessions.Open();
    // Used every 16 openings, the kept token stays more recent than most of the others and is not
    // the one dropped.
    if (i % 16 == 0) EXPECT_TRUE(m_sessions.Admit(kept));
  }
  EXPECT_EQ(m_sessions.OpenCount(), PageSessions::kMaxTokens);
  EXPECT_TRUE(m_sessions.Admit(kept)) << "in use, so never the least recently used";
}

TEST_F(PageSessionsTest, ConcurrentTakersOfOneLaunchKeyGetInOnce) {
  const std::string key = m_sessions.NewLaunchKey();
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // No callback is set here, so no new key is drawn, and the threads compete for this one key.
      if (m_sessions.TakeLaunchKey(key)) ++admitted;
    });
  }
  // All threads must end before the count is read and before the key and counter they refer to go
  // out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), 1);
}

}  // namespace
