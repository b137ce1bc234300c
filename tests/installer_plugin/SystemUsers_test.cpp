// The passwd file as the plug-in reads it below a root folder.
#include "installer_plugin/SystemUsers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

TEST(SystemUsersTest, ReadsTheSevenFieldsAndRefusesAnyOtherShape) {
  struct Case {
    const char* line;
    bool parsed;
    uid_t uid;
    const char* home;
    const char* shell;
  };
  // Empty fields still count: "nohome" ends in three colons and has its seven, while "six" is one
  // short. 4294967295 is the largest 32-bit uid and parses; one more must be refused, because
  // wrapped to 32 bits it would become 0, root's uid. A trailing carriage return does not end up
  // in the shell.
  const Case cases[] = {
      {"alice:x:1000:1000:Alice A,,,:/home/alice:/bin/bash", true, 1000, "/home/alice", "/bin/bash"},
      {"nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\r", true, 65534, "/nonexistent",
       "/usr/sbin/nologin"},
      {"nohome:x:1001:1001:::", true, 1001, "", ""},
      {"big:x:4294967295:1:::/bin/sh", true, 4294967295u, "", "/bin/sh"},
      {"over:x:4294967296:1:::/bin/sh", false, 0, "", ""},
      {"neg:x:-1:1:::/bin/sh", false, 0, "", ""},
      {"text:x:10a:1:::/bin/sh", false, 0, "", ""},
      {"emptyid:x::1:::/bin/sh", false, 0, "", ""},
      {"six:x:1:1::/home/six", false, 0, "", ""},
      {"eight:x:1:1::/home/e:/bin/sh:extra", false, 0, "", ""},
      {":x:1:1::/home/e:/bin/sh", false, 0, "", ""},
      {"# comment:x:1:1::/home/e:/bin/sh", false, 0, "", ""},
      {"+nis:x:1:1::/home/e:/bin/sh", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto user = ParsePasswdLine(c.line);
    // Fatal on purpose: a line parsed against expectation would otherwise be compared with the
    // filler values of a refused row.
    ASSERT_EQ(user.has_value(), c.parsed);
    if (!user) continue;
    EXPECT_EQ(user->uid, c.uid);
    EXPECT_EQ(user->home, c.home);
    EXPECT_EQ(user->shell, c.shell);
  }
}

TEST(SystemUsersTest, ReadsTheFileBelowTheRootAndFindsUsersById) {
  TempDir root;
  std::filesystem::create_directories(root.File("etc"));
  // The malformed middle line is skipped without ending the read, and bob's line counts although
  // no newline closes it, hence two users.
  ASSERT_TRUE(WriteFileBytes(root.File("etc/passwd"),
                             "root:x:0:0:root:/root:/bin/bash\nbroken line\nbob:x:1002:100::/home/bob:/bin/sh"));
  const auto users = ReadSystemUsers(root.path());
  ASSERT_EQ(users.size(), 2u);
  const auto bob = FindSystemUser(users, 1002);
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->name, "bob");
  EXPECT_EQ(bob->gid, 100u);
  EXPECT_FALSE(FindSystemUser(users, 1003));
  // A root without a passwd file gives an empty list.
  EXPECT_TRUE(ReadSystemUsers(root.File("missing")).empty());
}

}  // namespace
