/*
 * Runs the real environment against the system's own clock, threads and programs, then checks that
 * GetEnv follows fakes as they are installed and removed.
 */
#include "platform/RealEnv.h"

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <thread>

#include "tests/support/FakeEnv.h"

namespace {

TEST(RealEnv, ClocksFollowTheSystem) {
  platform::RealEnv env;
  const auto before = env.SteadyNow();
  env.Sleep(std::chrono::milliseconds(2));
  EXPECT_GE(env.SteadyNow() - before, std::chrono::milliseconds(2));
  EXPECT_NEAR(static_cast<double>(env.UnixTime()), static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(RealEnv, StartsDetachedThreads) {
  platform::RealEnv env;
  std::promise<std::thread::id> ran;
  std::future<std::thread::id> ranOn = ran.get_future();
  std::string reason = "untouched";
  // A successful start leaves the reason as it was.
  ASSERT_TRUE(env.StartThread([&ran] { ran.set_value(std::this_thread::get_id()); }, &reason));
  // get() waits until the detached thread has run, since there is nothing to join; a different id
  // shows that the work did not run on the caller.
  EXPECT_NE(ranOn.get(), std::this_thread::get_id());
  EXPECT_EQ(reason, "untouched");
}

TEST(RealEnv, LaunchesProgramsAndReportsMissingOnes) {
  platform::RealEnv env;
  EXPECT_TRUE(env.LaunchProcess({"true"}));
  EXPECT_FALSE(env.LaunchProcess({"/nonexistent/quorvel-no-such-program"}));
  EXPECT_FALSE(env.LaunchProcess({}));
  EXPECT_FALSE(env.LaunchProcess({""}));
}

TEST(Env, TheInstalledOneAnswersUntilItIsRemoved) {
  platform::Env& real = platform::GetEnv();
  {
    FakeEnv fake;
    ScopedEnvInstaller installed(fake);
    EXPECT_EQ(&platform::GetEnv(), &fake);
    {
      // Nested installers must undo themselves in reverse order: leaving the inner scope brings
      // back the outer fake, not the real environment.
      FakeEnv inner;
      ScopedEnvInstaller nested(inner);
      EXPECT_EQ(&platform::GetEnv(), &inner);
    }
    EXPECT_EQ(&platform::GetEnv(), &fake);
  }
  EXPECT_EQ(&platform::GetEnv(), &real);
}

}  // namespace
