// Folders the change watch cannot serve: refused watches, network file
// systems, lost watches and failed reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shares/DelayedWatchHandler.h"
#include "shares/DirectoryWatcher.h"
#include "shares/FolderChangeHandler.h"
#include "tests/shares/FakeDirectoryWatch.h"
#include "tests/shares/FakeSharesController.h"
#include "tests/shares/RecordingWatchHandler.h"
#include "tests/shares/WatchedFileWrite.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Seen = RecordingWatchHandler::Seen;
using N = WatchNotification;

int CountOf(const std::vector<Seen>& seen, const Seen& wanted) {
  int count = 0;
  for (const auto& one : seen) count += one == wanted;
  return count;
}

// Rewrites a file's bytes where they are, in one write, until its time
// differs from the one before: a truncating write is two changes, which a
// rescan between them reports apart, and a kernel whose file times are coarse
// may give two quick writes one time, leaving nothing for a rescan to see.
void RewriteInPlace(const std::string& path, const std::string& bytes) {
  const auto before = fs::last_write_time(path);
  while (true) {
    {
      std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
      ASSERT_TRUE(file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush()) << path;
    }
    if (fs::last_write_time(path) != before) return;
    std::this_thread::sleep_for(1ms);
  }
}

class DirectoryWatcherFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Root() + "/sub"); }
  std::string Root() const { return m_dir.path() + "/root"; }

  TempDir m_dir;
  std::shared_ptr<FakeDirectoryWatch> m_watch = std::make_shared<FakeDirectoryWatch>();
  DirectoryWatcher m_watcher{m_watch, 0, 20ms};
  std::shared_ptr<RecordingWatchHandler> m_handler = std::make_shared<RecordingWatchHandler>();
};

TEST_F(DirectoryWatcherFallbackTest, RefusedWatchFallsBackToRescansThatSeeEveryChange) {
  LogCapture log;
  m_watch->RefuseWith(ENOSPC);
  WriteWatched(Root() + "/sub/f.txt", "aaaa");
  ASSERT_EQ(m_watcher.WatchDirectory(Root(), 11, m_handler, true), 0);
  EXPECT_EQ(m_watcher.GetRescanMode(Root()), WatchRecord::kNotSupported);
  ASSERT_TRUE(m_handler->WaitFor({N::kWatchStarted, Root(), {}}));

  WriteWatched(Root() + "/new.txt", "n");
  EXPECT_TRUE(m_handler->WaitFor({N::kFolderRescanned, Root(), {}}));
  // Same size, same second: only the nanoseconds of the time tell.
  const Seen sub{N::kFolderRescanned, Root() + "/sub", {}};
  for (const char* content : {"bbbb", "cccc"}) {
    const int before = CountOf(m_handler->All(), sub);
    RewriteInPlace(Root() + "/sub/f.txt", content);
    EXPECT_TRUE(m_handler->WaitUntil([&](const auto& seen) { return CountOf(seen, sub) == before + 1; }));
  }
  EXPECT_EQ(log.Count("cannot be watched for changes"), 1);
  EXPECT_EQ(log.Count("limit of watches"), 1);
}

TEST_F(DirectoryWatcherFallbackTest, NetworkFolderIsRescannedAndItsRootReportedWhenGoneAndBack) {
  m_watch->SetNetwork(true);
  fs::remove(Root() + "/sub");  // the root alone, so it goes in one step
  ASSERT_EQ(m_watcher.WatchDirectory(Root(), 11, m_handler, true), 0);
  EXPECT_EQ(m_watch->WatchCalls(), 0);
  EXPECT_EQ(m_watcher.GetRescanMode(Root()), WatchRecord::kRescanOnly);
  const Seen root{N::kFolderRescanned, Root(), {}};
  fs::remove_all(Root());
  ASSERT_TRUE(m_handler->WaitUntil([&](const auto& seen) { return CountOf(seen, root) == 1; }));
  fs::create_directories(Root());
  ASSERT_TRUE(m_handler->WaitUntil([&](const auto& seen) { return CountOf(seen, root) == 2; }));
  // Reported once each way, not at every rescan.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(CountOf(m_handler->All(), root), 2);
}

TEST_F(DirectoryWatcherFallbackTest, WatchLimitReachedLaterSwitchesToRescans) {
  LogCapture log;
  ASSERT_EQ(m_watcher.WatchDirectory(Root(), 11, m_handler, true), 0);
  EXPECT_EQ(m_watcher.GetRescanMode(Root()), WatchRecord::kNormal);
  ASSERT_TRUE(m_watch->Send(Root(), platform::DirectoryChange::WatchLost, "", ENOSPC));
  // Whatever changed before the switch is covered by a report of every folder.
  EXPECT_TRUE(m_handler->WaitFor({N::kFolderRescanned, Root() + "/sub", {}}));
  // Making the file and writing its byte are two changes, which two rescans
  // may report apart before this thread looks.
  WriteWatched(Root() + "/sub/later.txt", "l");
  EXPECT_TRUE(m_handler->WaitUntil(
      [&](const auto& seen) { return CountOf(seen, {N::kFolderRescanned, Root() + "/sub", {}}) >= 2; }));
  EXPECT_EQ(m_watcher.GetRescanMode(Root()), WatchRecord::kNotSupported);
  EXPECT_TRUE(log.WaitFor("limit of watches", 5s));
}

TEST_F(DirectoryWatcherFallbackTest, FailedReadHandlerWatchesAgainWithoutDeadlock) {
  // The handler starts the new watch from the delivery thread while the
  // failed one is taken down.
  m_handler->OnReadFailed([this](const std::string& directory) {
    EXPECT_EQ(m_watcher.WatchDirectory(directory, 11, m_handler, true), 0);
  });
  ASSERT_EQ(m_watcher.WatchDirectory(Root(), 11, m_handler, true), 0);
  ASSERT_TRUE(m_watch->Send(Root(), platform::DirectoryChange::WatchLost, "", EIO));
  ASSERT_TRUE(m_handler->WaitUntil(
      [&](const auto& seen) { return CountOf(seen, {N::kWatchStarted, Root(), {}}) == 2; }));
  EXPECT_EQ(m_watch->WatchCalls(), 2);
  EXPECT_TRUE(m_watcher.IsWatching(Root()));
  const auto seen = m_handler->All();
  EXPECT_EQ(CountOf(seen, {N::kReadFailed, Root(), {}, EIO}), 1);
  EXPECT_EQ(CountOf(seen, {N::kWatchStopped, Root(), {}}), 0) << "the read failure tells of the end";
  ASSERT_TRUE(m_watch->Send(Root(), platform::DirectoryChange::Added, "x"));
  EXPECT_TRUE(m_handler->WaitFor({N::kFileAdded, Root() + "/x", {}}));
}

TEST_F(DirectoryWatcherFallbackTest, RenameHalvesArePairedAndALoneHalfIsARemoval) {
  ASSERT_EQ(m_watcher.WatchDirectory(Root(), 11, m_handler, true), 0);
  using platform::DirectoryChange;
  m_watch->Send(Root(), DirectoryChange::RenamedFrom, "a");
  m_watch->Send(Root(), DirectoryChange::RenamedTo, "sub/b");
  m_watch->Send(Root(), DirectoryChange::RenamedFrom, "c");
  m_watch->Send(Root(), DirectoryChange::Added, "d");
  m_watch->Send(Root(), DirectoryChange::RenamedTo, "e");
  ASSERT_TRUE(m_handler->WaitFor({N::kFileAdded, Root() + "/e", {}}));
  const auto seen = m_handler->All();
  const std::vector<Seen> changes(seen.begin() + 1, seen.end());
  EXPECT_EQ(changes, (std::vector<Seen>{{N::kFileRenamed, Root() + "/a", Root() + "/sub/b"},
                                        {N::kFileRemoved, Root() + "/c", {}},
                                        {N::kFileAdded, Root() + "/d", {}},
                                        {N::kFileAdded, Root() + "/e", {}}}));
}

TEST_F(DirectoryWatcherFallbackTest, NoSubtreeKeepsToTheFolderItself) {
  ASSERT_EQ(m_watcher.WatchDirectory(Root(), 11, m_handler, false), 0);
  m_watch->Send(Root(), platform::DirectoryChange::Added, "sub/deep");
  m_watch->Send(Root(), platform::DirectoryChange::Added, "top");
  ASSERT_TRUE(m_handler->WaitFor({N::kFileAdded, Root() + "/top", {}}));
  EXPECT_EQ(CountOf(m_handler->All(), {N::kFileAdded, Root() + "/sub/deep", {}}), 0);
}

TEST_F(DirectoryWatcherFallbackTest, HandlerMovingToAnotherWatcherLeavesTheFirst) {
  ASSERT_EQ(m_watcher.WatchDirectory(Root(), 11, m_handler, true), 0);
  DirectoryWatcher second(m_watch, 0, 20ms);
  ASSERT_EQ(second.WatchDirectory(Root() + "/sub", 11, m_handler, true), 0);
  EXPECT_FALSE(m_watcher.IsWatching(Root()));
  EXPECT_EQ(m_handler->AttachedWatcher(), &second);
}

// The filter of the delayed handler, with the watcher's default flags
// (lists tested against the file name) and lists given.
TEST(DelayedWatchHandlerFilter, ListsAndHandlerDecide) {
  struct Case {
    int type;
    std::string path;
    std::string newPath;
    bool delivered;
  };
  const std::string include = "*.jpg";
  const std::string exclude = "skip*";
  auto real = std::make_shared<RecordingWatchHandler>();
  auto delayed = DelayedWatchHandler::Create(real, "/w", &include, &exclude, 8);
  ASSERT_TRUE(delayed);
  const Case cases[] = {
      {N::kFileAdded, "/w/a/photo.jpg", "", true},
      {N::kFileAdded, "/w/notes.txt", "", false},
      {N::kFileAdded, "/w/skip.jpg", "", false},
      {N::kFileRenamed, "/w/a.txt", "/w/b.jpg", true},
      {N::kFileRenamed, "/w/a.jpg", "/w/b.txt", true},
      {N::kFileRenamed, "/w/a.txt", "/w/b.txt", false},
      {N::kWatchStarted, "/w", "", true},
      {N::kReadFailed, "/w", "", true},
  };
  for (const auto& c : cases) {
    WatchNotification n;
    n.handler = delayed;
    n.type = c.type;
    n.path = c.path;
    n.newPath = c.newPath;
    EXPECT_EQ(delayed->PassesFilter(n), c.delivered) << c.path << " " << c.newPath;
  }
}

TEST(WildcardMatchTest, Patterns) {
  struct Case {
    std::u16string text, pattern;
    bool match;
  };
  const Case cases[] = {
      {u"abc", u"a*c", true},  {u"ac", u"a*c", true},    {u"abd", u"a*c", false}, {u"ab", u"?b", true},
      {u"b", u"?b", false},    {u"ABC", u"abc", false},  {u"", u"*", true},       {u"a.jpg", u"*.jpg", true},
      {u"aXbXc", u"a*b*c", true}, {u"aaaa", u"*a*a*b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.match);
}

}  // namespace
