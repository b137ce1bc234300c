#include "webui/SignInThrottle.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

class SignInThrottleTest : public ::testing::Test {
 protected:
  // One try as HandleLogin makes it: checked only when admitted. The wait it got.
  std::chrono::seconds Try(bool right) {
    const std::chrono::seconds wait = m_throttle.Admit();
    if (wait.count() == 0) {
      if (right) {
        m_throttle.Succeeded();
      } else {
        m_throttle.Failed();
      }
    }
    return wait;
  }
  std::vector<std::string> LoginLines(const LogCapture& log) const { return log.Matching("LOGIN: "); }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  SignInThrottle m_throttle;
};

std::string Refused(int count, const std::string& when) {
  return "LOGIN: SLOWED - refused " + std::to_string(count) + (count == 1 ? " try" : " tries") +
         " to sign in, unchecked, " + when;
}
std::string Waiting(int seconds) {
  return Refused(1, "while failed tries wait; the next is taken in " + std::to_string(seconds) + " s");
}
std::string Failures(int count, int seconds) {
  return "LOGIN: " + std::to_string(count) + " failed sign-in tries in a row; the next is taken in " +
         std::to_string(seconds) + " s";
}
const std::string kEnded = "before the wait ended";

TEST_F(SignInThrottleTest, FailedTriesWaitLongerUpToTheCapAndTheRightOneAfterTheWaitIsTaken) {
  struct Step {
    const char* what;
    std::chrono::milliseconds after;  // the clock moves on by this first
    bool right;
    int wait;                         // seconds; 0: checked
    std::vector<std::string> lines;   // the throttle's lines for this try
  };
  const Step steps[] = {
      {"first wrong", 0ms, false, 0, {}},
      {"second wrong", 0ms, false, 0, {}},
      {"third wrong", 0ms, false, 0, {}},
      {"fourth wrong closes the door for a second", 0ms, false, 0, {Failures(4, 1)}},
      {"a wrong one at once waits, logged", 0ms, false, 1, {Waiting(1)}},
      {"the right one at once waits too, unchecked and unlogged", 999ms, true, 1, {}},
      {"after the wait a try is checked; the refused one is told", 1ms, false, 0,
       {Refused(1, kEnded), Failures(5, 2)}},
      {"a millisecond short of the wait", 1999ms, false, 1, {}},
      {"the doubled wait over", 1ms, false, 0, {Refused(1, kEnded), Failures(6, 4)}},
      {"it doubles", 4s, false, 0, {Failures(7, 8)}},
      {"and doubles", 8s, false, 0, {Failures(8, 16)}},
      {"up to the cap", 16s, false, 0, {Failures(9, 30)}},
      {"and stays there", 30s, false, 0, {Failures(10, 30)}},
      {"a minute after the last line a waiting try is logged again", 29s, true, 1, {Waiting(1)}},
      {"the right one after the wait is taken", 1s, true, 0,
       {"LOGIN: A sign-in was taken; failed tries are counted from 0 again"}},
      {"then failures count from 0", 0ms, false, 0, {}},
      {"and cost nothing at first", 0ms, false, 0, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    m_env.Advance(step.after);
    LogCapture log;
    EXPECT_EQ(Try(step.right).count(), step.wait);
    EXPECT_EQ(LoginLines(log), step.lines);
  }
}

// Another account's program that never stops guessing: a few of its tries
// are checked, every other one is answered at once, and the log gets a line
// per interval or per checked try, never one per try, while each refused try
// is still counted in some line.
TEST_F(SignInThrottleTest, AFloodOfGuessesIsMostlyRefusedUncheckedAndLoggedWithItsCount) {
  LogCapture log;
  int checked = 0;
  int refused = 0;
  // Ten minutes of a try every 5 ms.
  for (int i = 0; i < 120000; ++i) {
    m_env.Advance(5ms);
    if (Try(false).count() == 0) {
      ++checked;
    } else {
      ++refused;
    }
  }
  // The window opens once more and the last refused ones are told.
  m_env.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(SignInThrottle::kMaxDelay));
  EXPECT_EQ(Try(true).count(), 0);

  // The free tries, the one that first closes the door, one after each of the
  // doubling waits below the cap (1, 2, 4, 8, 16 s), then one per 30 s.
  EXPECT_LE(checked, SignInThrottle::kFreeFailures + 1 + 5 + 10 * 60 / 30 + 1);
  EXPECT_GE(refused, 119000);
  const std::vector<std::string> lines = LoginLines(log);
  EXPECT_LE(lines.size(), 3u * static_cast<std::size_t>(checked) + 2u) << "lines per checked try, not per try";
  std::uint64_t counted = 0;
  const boost::regex countPattern("SLOWED - refused ([0-9]+) tr");
  for (const std::string& line : lines) {
    boost::smatch match;
    if (boost::regex_search(line, match, countPattern)) counted += std::stoull(match.str(1));
  }
  EXPECT_EQ(counted, static_cast<std::uint64_t>(refused)) << "every refused try is counted in a line";
}

}  // namespace
