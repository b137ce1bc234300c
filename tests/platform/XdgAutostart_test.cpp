#include "platform/XdgAutostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

TEST(XdgAutostart, EnableWritesTheUserEntryAndDisableRemovesIt) {
  TempDir dir;
  platform::XdgAutostart autostart(dir.path() + "/autostart", {dir.path() + "/system"});
  EXPECT_FALSE(autostart.IsEnabled());

  ASSERT_TRUE(autostart.SetEnabled(true, "/opt/quorvel/quorvel", "/startup"));
  EXPECT_TRUE(autostart.IsEnabled());
  std::string entry = ReadFileBytes(dir.path() + "/autostart/quorvel.desktop");
  EXPECT_EQ(entry,
            "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=\"/opt/quorvel/quorvel\" \"/startup\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(autostart.HasSystemEntry());

  ASSERT_TRUE(autostart.SetEnabled(false, "", ""));
  EXPECT_FALSE(autostart.IsEnabled());
  EXPECT_TRUE(autostart.SetEnabled(false, "", "")) << "removing a missing entry is not an error";
}

TEST(XdgAutostart, QuotesTheExecKeyAndRefusesLineBreaks) {
  struct Case {
    std::string program;
    std::string expectedExec;
  };
  const Case cases[] = {
      {"/home/a b/q", "Exec=\"/home/a b/q\" \"/startup\"\n"},
      {"/x/$HOME`id`\"q", "Exec=\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\" \"/startup\"\n"},
      {"/x\\y/100%", "Exec=\"/x\\\\\\\\y/100%%\" \"/startup\"\n"},
  };
  for (const Case& c : cases) {
    std::string entry = platform::XdgAutostart::BuildEntry(c.program, "/startup");
    EXPECT_NE(entry.find(c.expectedExec), std::string::npos) << entry;
  }
  EXPECT_EQ(platform::XdgAutostart::BuildEntry("/x\nExec=evil", "/startup"), "");
  EXPECT_EQ(platform::XdgAutostart::BuildEntry("/x", "/startup\rHidden=true"), "");
  EXPECT_EQ(platform::XdgAutostart::BuildEntry("", "/startup"), "");
}

TEST(XdgAutostart, SeesSystemEntriesAndHiddenEntries) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/sys2");
  std::filesystem::create_directories(dir.path() + "/user");
  platform::XdgAutostart autostart(dir.path() + "/user", {dir.path() + "/sys1", dir.path() + "/sys2"});
  ASSERT_TRUE(WriteFileBytes(dir.path() + "/sys2/quorvel.desktop", "[Desktop Entry]\nExec=quorvel\n"));
  EXPECT_TRUE(autostart.HasSystemEntry());

  ASSERT_TRUE(WriteFileBytes(dir.path() + "/user/quorvel.desktop", "[Desktop Entry]\nHidden=true\n"));
  EXPECT_FALSE(autostart.IsEnabled());
}

}  // namespace
