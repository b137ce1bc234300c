// What the plug-in tells the setup program before it installs.
#include "installer_plugin/InstallChecks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

TEST(InstallChecksTest, AGuestHasNoHomeFolderOrAShellThatRefusesALogIn) {
  TempDir root;
  std::filesystem::create_directories(root.File("home/alice"));
  ASSERT_TRUE(WriteFileBytes(root.File("home/file"), "x"));
  struct Case {
    const char* home;
    const char* shell;
    bool guest;
  };
  // Homes are written as the system names them but looked up below the root, so "/home/alice" is
  // the folder made above. "/home/file" exists yet makes a guest, since a home must be a folder.
  // An empty shell refuses nobody, and "/usr/bin/falsetto" shows that a shell merely beginning
  // like "false" is no match.
  const Case cases[] = {
      {"/home/alice", "/bin/bash", false},  {"/home/alice", "", false},
      {"/home/missing", "/bin/bash", true}, {"", "/bin/bash", true},
      {"/home/file", "/bin/bash", true},    {"/home/alice", "/usr/sbin/nologin", true},
      {"/home/alice", "/bin/false", true},  {"/home/alice", "/usr/bin/falsetto", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + c.shell);
    SystemUser user;
    user.name = "someone";
    user.home = c.home;
    user.shell = c.shell;
    EXPECT_EQ(IsGuestUser(root.path(), user), c.guest);
  }
}

TEST(InstallChecksTest, SilentIsFoundAnywhereInTheCommandLineInItsOwnCase) {
  struct Case {
    std::string commandLine;
    bool silent;
  };
  // The s suffix keeps the zero bytes that separate arguments; a plain literal would end at the
  // first one. The match is a bare substring, so "x/silenty" counts, but a zero byte inside the
  // word breaks it, as in "/sil" followed by "ent".
  const Case cases[] = {
      {"setup\0/silent\0"s, true},      {"setup\0x/silenty\0"s, true}, {"/usr/bin/setup /silent"s, true},
      {"setup\0/SILENT\0"s, false},     {"setup\0/Silent\0"s, false},  {"setup\0"s, false},
      {"setup\0/sil\0ent\0"s, false},   {""s, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasSilentOption(c.commandLine), c.silent) << c.commandLine;
  }
}

TEST(InstallChecksTest, ASystemWideInstallationIsItsDesktopEntry) {
  TempDir root;
  // With the applications folder itself still missing, the answer is a plain no.
  EXPECT_FALSE(IsAllUsersInstallPresent(root.path()));
  std::filesystem::create_directories(root.File("usr/share/applications"));
  ASSERT_TRUE(WriteFileBytes(root.File("usr/share/applications/quorvel.desktop"), "[Desktop Entry]\n"));
  EXPECT_TRUE(IsAllUsersInstallPresent(root.path()));
}

}  // namespace
