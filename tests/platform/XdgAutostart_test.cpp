/*
 * Checks how the autostart entry is built, written, recognised and removed, with temporary folders
 * in place of the user's and the system's. The object takes one user folder, where it writes, and
 * a list of system folders, where it only looks for an entry. Most checks compare the file's text;
 * whether a file was written anew is told from its inode.
 */
#include "platform/XdgAutostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

// A file replaced by renaming a new one over it gets another inode, which shows a rewrite even
// when the text is the same. 0 stands for a missing file.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(XdgAutostart, EnableWritesTheUserEntryAndDisableRemovesIt) {
  TempDir dir;
  // Neither folder exists yet, so enabling has to create the user's.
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
  // Two layers of escaping add up: quoting puts a backslash before a dollar sign, backtick, quote
  // or backslash, then each backslash is doubled for the file. One backslash thus becomes four,
  // and a dollar sign gets two before it. A percent sign is doubled, and a space needs only the
  // quotes.
  const Case cases[] = {
      {"/home/a b/q", "Exec=\"/home/a b/q\" \"/startup\"\n"},
      {"/x/$HOME`id`\"q", "Exec=\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\" \"/startup\"\n"},
      {"/x\\y/100%", "Exec=\"/x\\\\\\\\y/100%%\" \"/startup\"\n"},
  };
  for (const Case& c : cases) {
    std::string entry = platform::XdgAutostart::BuildEntry(c.program, "/startup");
    EXPECT_NE(entry.find(c.expectedExec), std::string::npos) << entry;
  }
  // A line break would let a path add keys of its own, here a second Exec line; an empty result is
  // the refusal.
  EXPECT_EQ(platform::XdgAutostart::BuildEntry("/x\nExec=evil", "/startup"), "");
  EXPECT_EQ(platform::XdgAutostart::BuildEntry("/x", "/startup\rHidden=true"), "");
  EXPECT_EQ(platform::XdgAutostart::BuildEntry("", "/startup"), "");
}

TEST(XdgAutostart, SeesSystemEntriesAndHiddenEntries) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/sys2");
  std::filesystem::create_directories(dir.path() + "/user");
  // The folder sys1 is never created, so the search has to go on past it to sys2.
  platform::XdgAutostart autostart(dir.path() + "/user", {dir.path() + "/sys1", dir.path() + "/sys2"});
  ASSERT_TRUE(WriteFileBytes(dir.path() + "/sys2/quorvel.desktop", "[Desktop Entry]\nExec=quorvel\n"));
  EXPECT_TRUE(autostart.HasSystemEntry());

  // Hidden=true makes an entry count as deleted, so the file's presence alone does not mean
  // enabled.
  ASSERT_TRUE(WriteFileBytes(dir.path() + "/user/quorvel.desktop", "[Desktop Entry]\nHidden=true\n"));
  EXPECT_FALSE(autostart.IsEnabled());
}

// The preferences page asks for the entry at every view: it is written only
// when its text changes, and what a writer killed mid-way left goes.
TEST(XdgAutostart, TheEntryIsWrittenOnlyWhenItsTextChangesAndLeftoversGo) {
  TempDir dir;
  platform::XdgAutostart autostart(dir.path() + "/autostart", {});
  const std::string entry = dir.path() + "/autostart/quorvel.desktop";
  ASSERT_TRUE(autostart.SetEnabled(true, "/opt/quorvel/quorvel", "/startup"));
  const ino_t written = InodeOf(entry);
  // Without this, a missing file would give 0 both times and pass as unchanged.
  ASSERT_NE(written, 0u);
  const std::string leftover = dir.path() + "/autostart/" + WriterTemporaryName("quorvel.desktop", DeadProcessId());
  ASSERT_TRUE(WriteFileBytes(leftover, "[Desktop En"));

  // The leftover must go even though the entry itself needs no writing.
  ASSERT_TRUE(autostart.SetEnabled(true, "/opt/quorvel/quorvel", "/startup"));
  EXPECT_EQ(InodeOf(entry), written) << "the same text is not written again";
  EXPECT_FALSE(std::filesystem::exists(leftover));

  ASSERT_TRUE(WriteFileBytes(leftover, "[Desktop En"));
  EXPECT_EQ(autostart.RemoveLeftovers(), 1);
  ASSERT_TRUE(autostart.SetEnabled(true, "/usr/lib/quorvel/quorvel", "/startup"));
  EXPECT_NE(InodeOf(entry), written);
  EXPECT_NE(ReadFileBytes(entry).find("Exec=\"/usr/lib/quorvel/quorvel\""), std::string::npos);
}

}  // namespace
