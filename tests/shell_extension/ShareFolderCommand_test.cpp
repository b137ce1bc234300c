// The client's argument vector for the folders a file manager hands over.
#include "shell_extension/ShareFolderCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"

namespace {

using Arguments = std::vector<std::string>;

TEST(ShareFolderCommandTest, EachFolderBecomesOneOptionArgumentUnchanged) {
  struct Case {
    Arguments folders;
    Arguments expected;  // after the program
  };
  // The third argument of the call is the working folder, put only before relative names: "-rf"
  // becomes "/work/here/-rf", while "/srv/x" stays as it is. In the last case the empty name is
  // dropped, and a folder that looks like the option itself still gets the prefix, because it is a
  // path.
  const Case cases[] = {
      {{"/home/me/My Photos"}, {"/AddFromMe=/home/me/My Photos"}},
      {{"/a \"b\" 'c'\nd", "/srv/x"}, {"/AddFromMe=/a \"b\" 'c'\nd", "/AddFromMe=/srv/x"}},
      // Nothing is an option of this command: a leading "-" is part of a name.
      {{"-rf", "--help"}, {"/AddFromMe=/work/here/-rf", "/AddFromMe=/work/here/--help"}},
      {{"/x/", "", "/AddFromMe=/y"}, {"/AddFromMe=/x/", "/AddFromMe=/AddFromMe=/y"}},
  };
  for (const Case& c : cases) {
    const auto arguments = ShareFolderArguments("/usr/lib/quorvel/quorvel", c.folders, "/work/here");
    ASSERT_TRUE(arguments);
    Arguments expected = {"/usr/lib/quorvel/quorvel"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(*arguments, expected);
  }
  // With no folder, or only empty names, there is nothing to hand over and no argument vector.
  EXPECT_FALSE(ShareFolderArguments("/usr/lib/quorvel/quorvel", {}, "/w"));
  EXPECT_FALSE(ShareFolderArguments("/usr/lib/quorvel/quorvel", {""}, "/w"));
}

TEST(ShareFolderCommandTest, TheClientIsTheExecutableBesideTheCommand) {
  TempDir folder;
  EXPECT_FALSE(FindClientProgram(folder.path()));
  EXPECT_FALSE(FindClientProgram(""));
  ASSERT_TRUE(WriteFileBytes(folder.File("quorvel"), "#!/bin/sh\n"));
  EXPECT_FALSE(FindClientProgram(folder.path()));
  // The same file was refused a moment ago; only the execute permission makes it count as the
  // client.
  chmod(folder.File("quorvel").c_str(), 0755);
  EXPECT_EQ(FindClientProgram(folder.path()), folder.File("quorvel"));
}

}  // namespace
