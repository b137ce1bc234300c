// The MIME database the launcher check reads: once, and again only when its
// files change.
#include "platform/MimeDatabaseCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using platform::MimeDatabaseCache;
using Types = std::vector<std::string>;

const Types kDesktop = {"application/x-desktop"};

timespec ModifiedTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void SetModifiedTime(const std::string& path, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(MimeDatabaseCache, ReadsTheDatabaseAgainOnlyWhenItsFilesChange) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("mime"));
  const std::string globs = dir.File("mime/globs2");
  const std::vector<std::string> folders = {dir.File("missing/mime"), dir.File("mime")};
  ASSERT_TRUE(WriteFileBytes(globs, "50:application/x-desktop:*.aaa\n"));
  MimeDatabaseCache cache;
  const auto first = cache.Get(folders);
  EXPECT_EQ(first->TypesOfName("x.aaa"), kDesktop);

  // Other bytes of the same length under the same time look unchanged: they are not read.
  const timespec written = ModifiedTime(globs);
  ASSERT_TRUE(WriteFileBytes(globs, "50:application/x-desktop:*.bbb\n"));
  SetModifiedTime(globs, written);
  EXPECT_EQ(cache.Get(folders), first);
  EXPECT_EQ(cache.Get(folders)->TypesOfName("x.aaa"), kDesktop);

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* name;  // typed as a desktop entry once read again
  };
  const Change changes[] = {
      {"another modification time", [&] { SetModifiedTime(globs, {written.tv_sec + 1, written.tv_nsec}); }, "x.bbb"},
      {"another size under the same time",
       [&] {
         const timespec before = ModifiedTime(globs);
         ASSERT_TRUE(WriteFileBytes(globs, "50:application/x-desktop:*.cccc\n"));
         SetModifiedTime(globs, before);
       },
       "x.cccc"},
      {"a file that comes",
       [&] {
         ASSERT_TRUE(WriteFileBytes(dir.File("mime/aliases"), "application/x-old application/x-desktop\n"));
       },
       "x.cccc"},
      {"a folder that comes",
       [&] {
         std::filesystem::create_directories(dir.File("missing/mime"));
         ASSERT_TRUE(WriteFileBytes(dir.File("missing/mime/globs2"), "50:application/x-desktop:*.ddd\n"));
       },
       "x.ddd"},
      {"a file that goes", [&] { std::filesystem::remove(dir.File("missing/mime/globs2")); }, "x.cccc"},
  };
  auto previous = cache.Get(folders);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    const auto now = cache.Get(folders);
    EXPECT_NE(now, previous);
    EXPECT_EQ(now->TypesOfName(change.name), kDesktop);
    EXPECT_EQ(cache.Get(folders), now) << "read once for the change";
    previous = now;
  }
  EXPECT_TRUE(previous->IsA("application/x-old", "application/x-desktop"));
  EXPECT_TRUE(previous->TypesOfName("x.ddd").empty());

  // Other folders are another database.
  const auto none = cache.Get({dir.File("missing/mime")});
  EXPECT_TRUE(none->TypesOfName("x.cccc").empty());
  EXPECT_EQ(cache.Get(folders)->TypesOfName("x.cccc"), kDesktop);
}

// Callers on several threads while the file changes: each gets a whole
// database, the old or the new one.
TEST(MimeDatabaseCache, ConcurrentCallersEachGetAWholeDatabase) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("mime"));
  const std::string globs = dir.File("mime/globs2");
  const std::vector<std::string> folders = {dir.File("mime")};
  ASSERT_TRUE(WriteFileBytes(globs, "50:application/x-desktop:*.one\n"));
  MimeDatabaseCache cache;
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      while (!done.load()) {
        const auto mime = cache.Get(folders);
        if (mime->TypesOfName("x.one") != kDesktop && mime->TypesOfName("x.two") != kDesktop) ++broken;
      }
    });
  }
  // Replaced whole, as update-mime-database does, so no reader sees half a file.
  for (int round = 0; round < 50; ++round) {
    EXPECT_TRUE(WriteFileBytes(globs + ".new", round % 2 ? "50:application/x-desktop:*.one\n"
                                                         : "50:application/x-desktop:*.two\n"));
    std::error_code ignored;  // a failed write leaves no file to rename; it fails above
    std::filesystem::rename(globs + ".new", globs, ignored);
  }
  done = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(broken.load(), 0);
}

}  // namespace
