// "update.dat": its exact bytes, a round trip, and files that end early or lie.
#include "client/UpdateState.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateStateTest, WritesTheFieldsInTheirOrderAndReadsThemBack) {
  UpdateState state;
  state.lastCheck = 0x01020304;
  state.scheduledWeekday = 3;
  state.installerFile = "q.deb";
  state.latestVersion = "0.88";
  state.latestBuild = "5100";
  state.installerWaiting = true;
  const std::string bytes = state.Serialize();
  const std::string expected = std::string("\x04\x03\x02\x01", 4) + std::string("\x02\0\0\0", 4) +
                               std::string("\x03\0\0\0", 4) + std::string("\x05\0\0\0", 4) + "q.deb" +
                               std::string("\x04\0\0\0", 4) + "0.88" + std::string("\x04\0\0\0", 4) + "5100" +
                               std::string("\x01\0\0\0", 4);
  EXPECT_EQ(bytes, expected);

  UpdateState read;
  read.mode = 9;  // the mode is written, never read
  ASSERT_TRUE(read.Parse(bytes));
  EXPECT_EQ(read.lastCheck, state.lastCheck);
  EXPECT_EQ(read.mode, 9);
  EXPECT_EQ(read.scheduledWeekday, 3);
  EXPECT_EQ(read.installerFile, "q.deb");
  EXPECT_EQ(read.latestVersion, "0.88");
  EXPECT_EQ(read.latestBuild, "5100");
  EXPECT_TRUE(read.installerWaiting);
}

TEST(UpdateStateTest, AShortOrLyingFileKeepsWhatWasReadAndNothingUnsafe) {
  UpdateState state;
  state.lastCheck = 42;
  state.installerFile = "q.deb";
  state.latestVersion = "0.88";
  state.installerWaiting = true;
  const std::string whole = state.Serialize();
  // Cut anywhere, the file is refused but what came before the cut stays.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    UpdateState read;
    EXPECT_FALSE(read.Parse(whole.substr(0, cut))) << cut;
    EXPECT_FALSE(read.installerWaiting) << cut;
    if (cut >= 4) EXPECT_EQ(read.lastCheck, 42) << cut;
  }
  // Lengths that are not positive, or not below the file's size, are skipped.
  UpdateState lying = state;
  std::string bytes = lying.Serialize();
  bytes[12] = '\xff';  // the installer name's length: huge
  UpdateState read;
  read.Parse(bytes);
  EXPECT_EQ(read.installerFile, "");
  // The installer's name is one path component or nothing.
  for (const char* name : {"../../.bashrc", "a/b.deb", "..", "a\\b"}) {
    UpdateState hostile = state;
    hostile.installerFile = name;
    UpdateState parsed;
    EXPECT_TRUE(parsed.Parse(hostile.Serialize()));
    EXPECT_EQ(parsed.installerFile, "") << name;
  }
}

}  // namespace
