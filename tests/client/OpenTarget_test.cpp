/*
 * Builds a folder tree with plain files, a program, desktop entries and symbolic links, then asks
 * OpenTargetFor about paths in and around it. No value means the path is refused. Otherwise the
 * target holds the resolved path, and its folder flag says that the containing folder stands in
 * for the file.
 */
#include "client/OpenTarget.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace {

// A friend names the file a notification opens: only a file below the
// download folder or the shares is handed to the opener, and a program or
// desktop entry never is (its folder is, so the user sees it instead).
TEST(OpenTarget, OpensOnlyFilesBelowTheRootsAndNeverRunsOne) {
  TempDir root;
  TempDir outside;
  const std::string in = root.path() + "/bob";
  std::filesystem::create_directories(in + "/photos");
  ASSERT_TRUE(WriteFileBytes(in + "/photos/cat.jpg", "jpeg"));
  ASSERT_TRUE(WriteFileBytes(in + "/run.sh", "#!/bin/sh\n"));
  // The execute permission is set explicitly, so that this file counts as a program.
  ASSERT_EQ(chmod((in + "/run.sh").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(in + "/start.desktop", "[Desktop Entry]\n"));
  ASSERT_TRUE(WriteFileBytes(in + "/START.DESKTOP", "[Desktop Entry]\n"));
  // The name says text but the content is a desktop entry, so a check of the extension alone would
  // miss it.
  ASSERT_TRUE(WriteFileBytes(in + "/notes.txt", "[Desktop Entry]\n"));
  ASSERT_TRUE(WriteFileBytes(outside.File("secret.txt"), "secret"));
  // The link lies below the root and its target outside, so the decision has to rest on the
  // resolved path.
  ASSERT_EQ(symlink(outside.File("secret.txt").c_str(), (in + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink((in + "/photos/cat.jpg").c_str(), (in + "/inner.jpg").c_str()), 0);
  // Targets come back with links resolved. The temporary folder may itself be reached through a
  // link, so the expected paths start from its canonical form.
  const std::string real = std::filesystem::canonical(root.path()).string();

  struct Case {
    const char* name;
    std::string path;
    std::string opened;  // "" refused
    bool folder;
  };
  const Case cases[] = {
      {"a file below the root", in + "/photos/cat.jpg", real + "/bob/photos/cat.jpg", false},
      {"a link that stays below", in + "/inner.jpg", real + "/bob/photos/cat.jpg", false},
      {"a program opens its folder", in + "/run.sh", real + "/bob", true},
      {"a desktop entry opens its folder", in + "/start.desktop", real + "/bob", true},
      {"so it does named in capitals", in + "/START.DESKTOP", real + "/bob", true},
      {"so it does named as text", in + "/notes.txt", real + "/bob", true},
      {"a link out of the root", in + "/link.txt", "", false},
      {"dot-dot out of the root", in + "/../../" + outside.path() + "/secret.txt", "", false},
      {"a file outside", outside.File("secret.txt"), "", false},
      {"a folder", in + "/photos", "", false},
      {"the root itself", root.path(), "", false},
      {"a missing file", in + "/gone.txt", "", false},
      {"a relative path", "bob/photos/cat.jpg", "", false},
      {"a device", "/dev/null", "", false},
  };
  for (const Case& c : cases) {
    // The first root does not exist. It must neither match anything nor keep the second from being
    // tried.
    const auto target = OpenTargetFor(c.path, {outside.path() + "/none", root.path()});
    if (c.opened.empty()) {
      EXPECT_FALSE(target.has_value()) << c.name << ": " << (target ? target->path : "");
      continue;
    }
    ASSERT_TRUE(target.has_value()) << c.name;
    EXPECT_EQ(target->path, c.opened) << c.name;
    EXPECT_EQ(target->folder, c.folder) << c.name;
  }
  EXPECT_FALSE(OpenTargetFor(in + "/photos/cat.jpg", {}).has_value()) << "no roots, nothing opens";
}

}  // namespace
