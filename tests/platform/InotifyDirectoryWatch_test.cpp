#include "platform/InotifyDirectoryWatch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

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
  EXPECT_EQ(watch.Watch(dir.File("missing"), [](auto&&...) {}), ENOENT);
  EXPECT_EQ(watch.Watch(dir.path(), [](auto&&...) {}), 0);
  EXPECT_FALSE(watch.IsNetworkFileSystem(dir.path()));
  watch.Unwatch(dir.path());
}

}  // namespace
