/*
 * Pins down how paths are built and checked under a root folder, with real directories, links and
 * a FIFO made in temporary folders. The text rules for components come first, then what links on
 * the disk do to a join, then which spellings of a folder count as canonical, and last the rename
 * of one folder under a root. Each test makes its own TempDir, so the order of the tests does not
 * matter. A refusal shows as an empty optional, false or kRefused, and for the rename also as a
 * reason in words.
 */
#include "platform/PathJoin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/TempDir.h"

TEST(PathJoin, AcceptsOnlyPlainComponents) {
  TempDir dir;
  struct Case {
    std::string component;
    bool accepted;
  };
  // The case with a zero byte needs the string constructor that takes a length: from the bare
  // literal it would end at "a", which is a plain name. C3 A9 is a complete UTF-8 character, while
  // E9 alone starts one and never finishes it. The backslash is refused although Linux allows it
  // in a file name.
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
  // The slash that ends the root is not doubled, and none of a, b and c has been created, so a
  // join does not need its target to exist.
  EXPECT_EQ(platform::JoinUnder(dir.path() + "/", std::vector<std::string>{"a", "b", "c"}), dir.path() + "/a/b/c");
  EXPECT_FALSE(platform::JoinUnder(dir.path(), std::vector<std::string>{"a", "..", "c"}));
  // No components at all is a refusal, not another way to name the root.
  EXPECT_FALSE(platform::JoinUnder(dir.path(), std::vector<std::string>{}));
  EXPECT_FALSE(platform::JoinUnder("relative/root", "a"));
  EXPECT_FALSE(platform::JoinUnder("", "a"));
  // The root "/" already ends in the separator, so adding one blindly would give "//tmp".
  EXPECT_EQ(platform::JoinUnder("/", "tmp"), "/tmp");
}

TEST(PathJoin, SymbolicLinkOutOfTheRootIsRefused) {
  TempDir root;
  TempDir elsewhere;
  // Both "escape" and "detour" are links; they differ only in where they lead, the first to
  // another temporary folder and the second to "inside". What is refused is therefore leaving the
  // root, not the use of a link.
  ASSERT_EQ(symlink(elsewhere.path().c_str(), root.File("escape").c_str()), 0);
  ASSERT_EQ(mkdir(root.File("inside").c_str(), 0700), 0);
  ASSERT_EQ(symlink(root.File("inside").c_str(), root.File("detour").c_str()), 0);
  EXPECT_FALSE(platform::JoinUnder(root.path(), "escape"));
  EXPECT_FALSE(platform::JoinUnder(root.path(), std::vector<std::string>{"escape", "file"}));
  // The result keeps the link's name: it is "detour/file", not the resolved "inside/file".
  EXPECT_EQ(platform::JoinUnder(root.path(), std::vector<std::string>{"detour", "file"}), root.File("detour/file"));
  // A root that is itself reached through a link still holds its own children.
  TempDir links;
  ASSERT_EQ(symlink(root.path().c_str(), links.File("root").c_str()), 0);
  EXPECT_EQ(platform::JoinUnder(links.File("root"), "inside"), links.File("root") + "/inside");
}

TEST(PathJoin, ACanonicalFolderExistsAndHasNoLinkOnItsWay) {
  TempDir dir;
  // The temporary folder may itself be reached through a link, which would turn the cases expected
  // to be true into false ones.
  const std::string root = std::filesystem::canonical(dir.path()).native();
  ASSERT_EQ(mkdir((root + "/real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/real/inner").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileBytes(root + "/real/file.txt", "x"));
  ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink("/", (root + "/to-root").c_str()), 0);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so this case
  // would also show a check that hangs.
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {root, true},
      {root + "/real", true},
      {root + "/real/inner", true},
      {root + "/link", false},        // a link to a folder
      {root + "/link/inner", false},  // a folder reached through one
      {root + "/to-root", false},
      {root + "/real/file.txt", false},
      {root + "/pipe", false},
      {root + "/missing", false},
      {root + "/real/", false},
      {root + "/real/../real", false},
      {"real", false},
  };
  // The path is judged as it is spelled: "/real/" and "/real/../real" lead to an existing folder
  // and are still not canonical.
  for (const auto& [path, canonical] : cases) EXPECT_EQ(platform::IsCanonicalFolder(path), canonical) << path;
  // What a folder's own name is, whichever way it is reached.
  EXPECT_EQ(platform::CanonicalFolder(root + "/link/inner"), root + "/real/inner");
  // The same kind of spelling that IsCanonicalFolder turns down is accepted here and answered with
  // the folder's one canonical name.
  EXPECT_EQ(platform::CanonicalFolder(root + "/real/../real/"), root + "/real");
  EXPECT_EQ(platform::CanonicalFolder(root + "/to-root"), "/");
  EXPECT_FALSE(platform::CanonicalFolder(root + "/real/file.txt"));
  EXPECT_FALSE(platform::CanonicalFolder(root + "/missing"));
  EXPECT_FALSE(platform::CanonicalFolder(""));
}

TEST(PathJoin, AFolderIsRenamedOnlyWhenItIsOneAndTheTargetIsFree) {
  // Each case prepares a fresh root. oldKept tells whether an entry named "old" is there
  // afterwards, so it is false both when the folder moved and when there was none.
  const struct {
    const char* what;
    std::function<void(const std::string& root)> prepare;
    platform::FolderRename result;
    bool oldKept;
  } cases[] = {
      {"a folder to a free name", [](const std::string& root) { std::filesystem::create_directories(root + "/old/x"); },
       platform::FolderRename::kRenamed, false},
      {"no folder", [](const std::string&) {}, platform::FolderRename::kNothingToRename, false},
      {"the target exists, even empty",
       [](const std::string& root) {
         std::filesystem::create_directories(root + "/old/x");
         // A plain rename() replaces an empty directory without complaint, so an empty "new" is
         // the case that shows the target is really being protected.
         std::filesystem::create_directories(root + "/new");
       },
       platform::FolderRename::kRefused, true},
      {"a link to a folder",
       [](const std::string& root) {
         std::filesystem::create_directories(root + "/elsewhere/x");
         std::filesystem::create_directory_symlink(root + "/elsewhere", root + "/old");
       },
       platform::FolderRename::kRefused, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.prepare(dir.path());
    std::string why;
    EXPECT_EQ(platform::RenameFolderUnder(dir.path(), {"old"}, {"new"}, why), c.result);
    // A reason is given exactly for a refusal; finding nothing to rename leaves it empty.
    EXPECT_EQ(why.empty(), c.result != platform::FolderRename::kRefused);
    std::error_code error;
    // symlink_status looks at "old" itself and does not follow it, so the link case checks that
    // the link survived and not merely its target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.path() + "/old", error)), c.oldKept);
    if (c.result == platform::FolderRename::kRenamed) EXPECT_TRUE(std::filesystem::exists(dir.path() + "/new/x"));
  }
  TempDir dir;
  std::string why;
  // Nothing was prepared in this root, so "Albums/a" does not exist, yet the answer is kRefused
  // and not kNothingToRename: a bad name on either side outweighs a missing source.
  EXPECT_EQ(platform::RenameFolderUnder(dir.path(), {".."}, {"new"}, why), platform::FolderRename::kRefused);
  EXPECT_EQ(platform::RenameFolderUnder(dir.path(), {"Albums", "a"}, {"Albums", "../b"}, why),
            platform::FolderRename::kRefused);
}
