#include "platform/PathJoin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

TEST(PathJoin, AcceptsOnlyPlainComponents) {
  TempDir dir;
  struct Case {
    std::string component;
    bool accepted;
  };
  const Case cases[] = {
      {"alice", true},          {"caf\xC3\xA9", true}, {".hidden", true},      {"a..b", true},
      {"", false},              {".", false},          {"..", false},          {"a/b", false},
      {"a\\b", false},          {"/etc", false},       {"..\\..\\x", false},   {std::string("a\0b", 3), false},
      {"../" + dir.path(), false},
      {"a\001b", false},        {"caf\xE9", false},  // the component rule of platform/NameRules.h
  };
  for (const Case& c : cases) {
    std::optional<std::string> joined = platform::JoinUnder(dir.path(), c.component);
    EXPECT_EQ(joined.has_value(), c.accepted) << c.component;
    if (joined) {
      EXPECT_EQ(*joined, dir.path() + "/" + c.component);
    }
  }
}

TEST(PathJoin, SeveralComponentsAndRootForms) {
  TempDir dir;
  EXPECT_EQ(platform::JoinUnder(dir.path() + "/", std::vector<std::string>{"a", "b", "c"}), dir.path() + "/a/b/c");
  EXPECT_FALSE(platform::JoinUnder(dir.path(), std::vector<std::string>{"a", "..", "c"}));
  EXPECT_FALSE(platform::JoinUnder(dir.path(), std::vector<std::string>{}));
  EXPECT_FALSE(platform::JoinUnder("relative/root", "a"));
  EXPECT_FALSE(platform::JoinUnder("", "a"));
  EXPECT_EQ(platform::JoinUnder("/", "tmp"), "/tmp");
}

TEST(PathJoin, SymbolicLinkOutOfTheRootIsRefused) {
  TempDir root;
  TempDir elsewhere;
  ASSERT_EQ(symlink(elsewhere.path().c_str(), root.File("escape").c_str()), 0);
  ASSERT_EQ(mkdir(root.File("inside").c_str(), 0700), 0);
  ASSERT_EQ(symlink(root.File("inside").c_str(), root.File("detour").c_str()), 0);
  EXPECT_FALSE(platform::JoinUnder(root.path(), "escape"));
  EXPECT_FALSE(platform::JoinUnder(root.path(), std::vector<std::string>{"escape", "file"}));
  EXPECT_EQ(platform::JoinUnder(root.path(), std::vector<std::string>{"detour", "file"}), root.File("detour/file"));
  // A root that is itself reached through a link still holds its own children.
  TempDir links;
  ASSERT_EQ(symlink(root.path().c_str(), links.File("root").c_str()), 0);
  EXPECT_EQ(platform::JoinUnder(links.File("root"), "inside"), links.File("root") + "/inside");
}
