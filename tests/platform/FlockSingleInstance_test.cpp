/*
 * Checks that a named lock file has one holder at a time, and that Release or the end of the
 * holding object frees it for the next.
 */
#include "platform/FlockSingleInstance.h"

#include <gtest/gtest.h>

#include "tests/support/ClientProcess.h"
#include "tests/support/TempDir.h"

namespace {

TEST(FlockSingleInstance, OneHolderUntilReleased) {
  TempDir dir;
  platform::FlockSingleInstance first(dir.path());
  const std::string path = first.LockPath("QuorvelApplicationMutex");
  EXPECT_EQ(path, dir.File("QuorvelApplicationMutex.lock"));
  ASSERT_TRUE(first.TryAcquire("QuorvelApplicationMutex"));
  EXPECT_TRUE(first.IsHeld());
  EXPECT_FALSE(LockIsFree(path));
  {
    // A second holder in the same process is refused too: each open file has its own lock.
    platform::FlockSingleInstance second(dir.path());
    EXPECT_FALSE(second.TryAcquire("QuorvelApplicationMutex"));
    EXPECT_FALSE(second.IsHeld());
    // The refusal belongs to the name, not to the object: after a failed attempt the same object
    // can still take another lock.
    EXPECT_TRUE(second.TryAcquire("OtherName"));
  }
  first.Release();
  EXPECT_TRUE(LockIsFree(path));
  {
    platform::FlockSingleInstance again(dir.path());
    EXPECT_TRUE(again.TryAcquire("QuorvelApplicationMutex"));
  }
  EXPECT_TRUE(LockIsFree(path)) << "the lock ends with its object";
}

TEST(FlockSingleInstance, RefusesNamesThatLeaveTheFolder) {
  TempDir dir;
  platform::FlockSingleInstance instance(dir.path());
  // The name becomes a file name with .lock added, so a slash in it would place the lock in some
  // other folder.
  EXPECT_FALSE(instance.TryAcquire("../escape"));
  EXPECT_FALSE(instance.TryAcquire("a/b"));
  EXPECT_FALSE(instance.IsHeld());
}

}  // namespace
