/*
 * Feeds hand-built record bytes to the inotify parser, then runs the directory watch itself on
 * temporary folders. The watch tests write real files and collect what each callback reports in a
 * map behind a mutex. Since changes arrive some time after the write, a test first waits for the
 * reports it expects and only then asserts that an ended watch stayed silent.
 */
#include "platform/InotifyDirectoryWatch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// Builds one record as the kernel lays it out: the fixed header, then the name padded with NULs to
// a multiple of 16 that leaves room for at least one NUL. "a.txt" takes 5 / 16 + 1 = 1 block, so
// len is 16; a name of 16 bytes would take 32. An empty name has len 0 and no bytes after the
// header.
std::string RawRecord(int wd, std::uint32_t mask, const std::string& name) {
  const std::size_t padded = name.empty() ? 0 : (name.size() / 16 + 1) * 16;
  inotify_event header{};
  header.wd = wd;
  header.mask = mask;
  header.len = static_cast<std::uint32_t>(padded);
  std::string raw(reinterpret_cast<const char*>(&header), sizeof header);
  raw += name;
  raw.resize(sizeof header + padded, '\0');
  return raw;
}

// A read fills only the start of a reused buffer: what lies behind it is
// left over from an earlier read and must never come back as new records.
TEST(ParseInotifyRecordsTest, OnlyTheBytesOfThisReadCount) {
  const std::string first = RawRecord(1, IN_CREATE, "a.txt");
  const std::string buffer = first + RawRecord(1, IN_DELETE, "b.txt");
  struct Case {
    std::size_t length;
    std::vector<std::string> names;
  };
  // Each record here is a 16-byte header and 16 bytes of name, so the third length, 32 + 10, ends
  // inside the second header.
  const Case cases[] = {
      {0, {}},
      {first.size(), {"a.txt"}},
      {first.size() + 10, {"a.txt"}},  // the second record cut off
      {buffer.size(), {"a.txt", "b.txt"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& record : platform::ParseInotifyRecords(buffer.data(), c.length)) names.push_back(record.name);
    EXPECT_EQ(names, c.names) << c.length;
  }
}

TEST(InotifyDirectoryWatchTest, MissingFolderIsRefusedAndLocalOneIsNotNetwork) {
  TempDir dir;
  platform::InotifyDirectoryWatch watch;
  const auto missing = watch.Watch(dir.File("missing"), [](auto&&...) {});
  EXPECT_EQ(missing.error, ENOENT);
  // Id 0 goes with a refused watch, so a caller can tell it from a started one.
  EXPECT_EQ(missing.id, 0u);
  const auto started = watch.Watch(dir.path(), [](auto&&...) {});
  EXPECT_EQ(started.error, 0);
  EXPECT_NE(started.id, 0u);
  EXPECT_FALSE(watch.IsNetworkFileSystem(dir.path()));
  watch.Unwatch(started.id);
  watch.Unwatch(started.id);  // a second time changes nothing
}

// Two watches of one tree (and of a tree below it) each get its changes,
// and ending one leaves the others.
TEST(InotifyDirectoryWatchTest, WatchesOfOneTreeAreEndedEachByItsOwnHandle) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("sub"));
  platform::InotifyDirectoryWatch watch;
  std::mutex mutex;
  std::map<int, std::set<std::string>> heard;
  auto recorder = [&](int who) {
    // The number is copied because the parameter is gone once recorder returns; the map and the
    // mutex outlive that call and are shared by reference.
    return [&, who](const std::string&, platform::DirectoryChange change, const std::string& relative, int) {
      std::lock_guard<std::mutex> lock(mutex);
      if (change == platform::DirectoryChange::Modified) heard[who].insert(relative);
    };
  };
  auto heardBy = [&](int who, const std::string& relative) {
    return WaitUntil([&] {
      // Locked anew for each look, so a callback can add its entry between two looks.
      std::lock_guard<std::mutex> lock(mutex);
      return heard[who].count(relative) != 0;
    });
  };
  const auto first = watch.Watch(dir.path(), recorder(1));
  // The trailing slash spells the same folder differently; the relative names reported must not
  // change with it.
  const auto second = watch.Watch(dir.path() + "/", recorder(2));
  const auto below = watch.Watch(dir.File("sub"), recorder(3));
  ASSERT_EQ(first.error + second.error + below.error, 0);
  ASSERT_TRUE(WriteFileBytes(dir.File("sub/a.txt"), "a"));
  EXPECT_TRUE(heardBy(1, "sub/a.txt"));
  EXPECT_TRUE(heardBy(2, "sub/a.txt"));
  EXPECT_TRUE(heardBy(3, "a.txt"));

  watch.Unwatch(first.id);
  ASSERT_TRUE(WriteFileBytes(dir.File("sub/b.txt"), "b"));
  // Waiting for the watches still running shows that the change was delivered before the ended one
  // is checked.
  EXPECT_TRUE(heardBy(2, "sub/b.txt"));
  EXPECT_TRUE(heardBy(3, "b.txt"));
  watch.Unwatch(second.id);
  ASSERT_TRUE(WriteFileBytes(dir.File("sub/c.txt"), "c"));
  EXPECT_TRUE(heardBy(3, "c.txt"));
  // The third watch is still running, so its callback may yet touch the map.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(heard[1].count("sub/b.txt") + heard[1].count("sub/c.txt") + heard[2].count("sub/c.txt"), 0u);
}

}  // namespace
