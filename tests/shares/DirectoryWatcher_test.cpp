/*
 * Runs DirectoryWatcher over the real inotify watch and checks that file operations in a temporary
 * folder reach a handler that records them. StartWatch waits for the start notification before a
 * test changes anything, since inotify tells nothing of what happened before its watch existed.
 * Notifications come from another thread, so the tests wait for an expected record, and show that
 * something does not come by sleeping and looking again. The record keeps its earlier entries, so
 * a test that expects the same notification twice has to count it or use a new handler or file
 * name.
 */
#include "shares/DirectoryWatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/InotifyDirectoryWatch.h"
#include "tests/shares/RecordingWatchHandler.h"
#include "tests/shares/WatchedFileWrite.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Seen = RecordingWatchHandler::Seen;
using N = WatchNotification;

class DirectoryWatcherTest : public ::testing::Test {
 public:  // the table of cases below drives the fixture
  std::string Root() const { return m_dir.path() + "/root"; }
  std::string Outside() const { return m_dir.path() + "/outside"; }
  std::string At(const std::string& relative) const { return Root() + "/" + relative; }

  void SetUp() override {
    fs::create_directories(Root());
    fs::create_directories(Outside());
  }
  // A failed ASSERT in here ends this helper alone; the calling test goes on.
  void StartWatch() {
    ASSERT_EQ(m_watcher.WatchDirectory(Root(), 11, m_handler, true), 0);
    ASSERT_TRUE(m_handler->WaitFor({N::kWatchStarted, Root(), {}}));
  }

  // Members are destroyed in reverse order, so the watcher goes while the platform watch and the
  // folder still exist. New members have to keep that order.
  TempDir m_dir;
  std::shared_ptr<platform::InotifyDirectoryWatch> m_watch = std::make_shared<platform::InotifyDirectoryWatch>();
  DirectoryWatcher m_watcher{m_watch, 0, 100ms};
  std::shared_ptr<RecordingWatchHandler> m_handler = std::make_shared<RecordingWatchHandler>();
};

// After change has run, a notification equal to type, path and newPath has to arrive; others that
// the same change causes are ignored.
struct ChangeCase {
  const char* name;
  // Null when the case needs nothing prepared.
  std::function<void(DirectoryWatcherTest&)> before;  // prepared before the watch starts
  std::function<void(DirectoryWatcherTest&)> change;
  int type;
  std::string path;     // relative to the root, or "outside/..." for the test folder
  // Left empty in the expected record when there is no second path, not turned into the root with
  // a slash.
  std::string newPath;  // renames
};

// Three such names and the file make a relative path of 3 * 120 + 2 + 6 = 368 characters, while
// each name stays below Linux's usual limit of 255 bytes. It is defined ahead of kChanges, whose
// strings are built from it at start-up in order of definition.
const std::string kLongName(120, 'n');

// In move_out and move_in just one end of the rename lies inside the root, so a removal and an
// addition are expected, not a rename.
const ChangeCase kChanges[] = {
    {"create", nullptr, [](auto& t) { WriteWatched(t.At("f.txt"), ""); }, N::kFileAdded, "f.txt", ""},
    {"write_and_close", nullptr, [](auto& t) { WriteWatched(t.At("f.txt"), "data"); }, N::kFileModified, "f.txt", ""},
    {"modify", [](auto& t) { WriteWatched(t.At("f.txt"), "old"); },
     [](auto& t) { std::ofstream(t.At("f.txt"), std::ios::app) << "more"; }, N::kFileModified, "f.txt", ""},
    {"rename_inside_tree",
     [](auto& t) {
       fs::create_directories(t.At("sub"));
       WriteWatched(t.At("a.txt"), "a");
     },
     [](auto& t) { fs::rename(t.At("a.txt"), t.At("sub/b.txt")); }, N::kFileRenamed, "a.txt", "sub/b.txt"},
    {"move_out", [](auto& t) { WriteWatched(t.At("f.txt"), "a"); },
     [](auto& t) { fs::rename(t.At("f.txt"), t.Outside() + "/f.txt"); }, N::kFileRemoved, "f.txt", ""},
    {"move_in", [](auto& t) { WriteWatched(t.Outside() + "/f.txt", "a"); },
     [](auto& t) { fs::rename(t.Outside() + "/f.txt", t.At("f.txt")); }, N::kFileAdded, "f.txt", ""},
    {"delete", [](auto& t) { WriteWatched(t.At("f.txt"), "a"); }, [](auto& t) { fs::remove(t.At("f.txt")); },
     N::kFileRemoved, "f.txt", ""},
    {"mkdir_p_then_file_at_once", nullptr,
     [](auto& t) {
       // An inotify watch covers one folder and not those below it, so b, c and the file may exist
       // before their parents are watched. The file has to be reported all the same.
       fs::create_directories(t.At("a/b/c"));
       WriteWatched(t.At("a/b/c/x.txt"), "x");
     },
     N::kFileAdded, "a/b/c/x.txt", ""},
    {"tree_moved_in",
     [](auto& t) {
       // The move gives an event for t alone; v.txt is reported only if the watcher looks through
       // the tree that arrived.
       fs::create_directories(t.Outside() + "/t/u");
       WriteWatched(t.Outside() + "/t/u/v.txt", "v");
     },
     [](auto& t) { fs::rename(t.Outside() + "/t", t.At("t")); }, N::kFileAdded, "t/u/v.txt", ""},
    {"file_in_moved_in_tree_later",
     [](auto& t) { fs::create_directories(t.Outside() + "/t/u"); },
     [](auto& t) {
       fs::rename(t.Outside() + "/t", t.At("t"));
       // Once t/u is reported, the file is written into a folder already taken in, so this case
       // needs a working watch there and not just a listing of the moved tree.
       ASSERT_TRUE(t.m_handler->WaitFor({N::kFileAdded, t.At("t/u"), {}}));
       WriteWatched(t.At("t/u/later.txt"), "l");
     },
     N::kFileModified, "t/u/later.txt", ""},
    {"file_in_renamed_folder",
     [](auto& t) { fs::create_directories(t.At("d1/inner")); },
     [](auto& t) {
       fs::rename(t.At("d1"), t.At("d2"));
       ASSERT_TRUE(t.m_handler->WaitFor({N::kFileRenamed, t.At("d1"), t.At("d2")}));
       // An inotify watch follows a folder through its rename, so the watcher has to report the
       // new name, d2, for events below it.
       WriteWatched(t.At("d2/inner/x.txt"), "x");
     },
     N::kFileModified, "d2/inner/x.txt", ""},
    {"path_longer_than_260",
     [](auto& t) { fs::create_directories(t.At(kLongName + "/" + kLongName + "/" + kLongName)); },
     [](auto& t) { WriteWatched(t.At(kLongName + "/" + kLongName + "/" + kLongName + "/f.txt"), "f"); }, N::kFileAdded,
     kLongName + "/" + kLongName + "/" + kLongName + "/f.txt", ""},
};

TEST_F(DirectoryWatcherTest, EachChangeReachesTheHandler) {
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(Root());
    fs::remove_all(Outside());
    SetUp();
    // Several cases expect the same f.txt notification; with the old handler, the record of an
    // earlier case would end the wait at once.
    m_handler = std::make_shared<RecordingWatchHandler>();
    if (c.before) c.before(*this);
    StartWatch();
    c.change(*this);
    const Seen wanted{c.type, At(c.path), c.newPath.empty() ? "" : At(c.newPath)};
    EXPECT_TRUE(m_handler->WaitFor(wanted)) << wanted.path;
    // Stops before the next round removes the root, which would otherwise be reported as a change.
    m_watcher.UnwatchDirectory(Root());
  }
}

// The stream's scope is what the test turns on: two writes of 65536 bytes are flushed while the
// file is open, and the file closes when the scope ends.
TEST_F(DirectoryWatcherTest, OnlyAFinishedWriteCountsAsModified) {
  StartWatch();
  {
    std::ofstream out(At("big.bin"), std::ios::binary);
    out << std::string(1 << 16, 'x') << std::flush;
    out << std::string(1 << 16, 'y') << std::flush;
    // Still open: a change event now would have the file hashed half-written.
    ASSERT_TRUE(m_handler->WaitFor({N::kFileAdded, At("big.bin"), {}}));
    // The addition has shown that events get through, so a wrong modification would have had time
    // to arrive as well.
    std::this_thread::sleep_for(50ms);
    for (const auto& seen : m_handler->All()) EXPECT_NE(seen.type, N::kFileModified);
  }
  EXPECT_TRUE(m_handler->WaitFor({N::kFileModified, At("big.bin"), {}}));
}

TEST_F(DirectoryWatcherTest, RemovedRootIsReportedAndWatchedAgainWhenBack) {
  StartWatch();
  fs::remove_all(Root());
  ASSERT_TRUE(m_handler->WaitFor({N::kFolderRescanned, Root(), {}}));
  // The folder is gone, yet its watch stays registered, which is what lets it come back without a
  // new WatchDirectory call.
  EXPECT_TRUE(m_watcher.IsWatching(Root()));

  fs::create_directories(Root());
  // The report of the removal is still in the record, so waiting for one such entry would return
  // at once; the second one tells of the return.
  ASSERT_TRUE(m_handler->WaitUntil([&](const auto& seen) {
    int reports = 0;
    for (const auto& one : seen) reports += one == Seen{N::kFolderRescanned, Root(), {}};
    return reports == 2;
  }));
  // The report of the return may come before the change watch is in place again. Writing earlier
  // could miss it, so the mode is polled, and the ASSERT after the loop turns a timeout into a
  // failure.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (m_watcher.GetRescanMode(Root()) != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(m_watcher.GetRescanMode(Root()), 0);
  WriteWatched(At("back.txt"), "b");
  EXPECT_TRUE(m_handler->WaitFor({N::kFileModified, At("back.txt"), {}}));
}

// Creating and closing 20000 files can give more events than inotify's default queue of 16384
// holds, but whether it overflows depends on how fast it is read, so both outcomes pass.
TEST_F(DirectoryWatcherTest, BurstOfFilesIsDeliveredOrRescanned) {
  constexpr int kFiles = 20000;
  StartWatch();
  for (int i = 0; i < kFiles; ++i) WriteWatched(At("f" + std::to_string(i)), "");
  // Either every file is reported, or the root is reported for a rescan that
  // covers the ones lost in the overflow. Only what arrived since the last
  // look is read: 20k reports read whole at every wake-up took longer than
  // the wait under ThreadSanitizer.
  std::set<std::string> added;
  // Kept outside the predicate, which runs again as the record grows: after a look at 300 entries
  // the next one starts at index 300.
  std::size_t read = 0;
  bool rescanned = false;
  EXPECT_TRUE(m_handler->WaitUntil(
      [&](const auto& seen) {
        for (; read < seen.size(); ++read) {
          const auto& one = seen[read];
          if (one == Seen{N::kFolderRescanned, Root(), {}}) rescanned = true;
          if (one.type == N::kFileAdded) added.insert(one.path);
        }
        return rescanned || added.size() == kFiles;
      },
      60s));
}

// The writer goes on through the stop and the sleep after it, so an equal count shows that
// delivery ended, not that changes did. The stop notification has to be the last entry by the time
// UnwatchDirectory returns.
TEST_F(DirectoryWatcherTest, NothingIsDeliveredAfterTheWatchStopped) {
  StartWatch();
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing; ++i) WriteWatched(At("w" + std::to_string(i % 500)), "w");
  });
  ASSERT_TRUE(m_handler->WaitUntil([](const auto& seen) { return seen.size() > 50; }));
  EXPECT_TRUE(m_watcher.UnwatchDirectory(Root()));
  const auto atStop = m_handler->All();
  std::this_thread::sleep_for(100ms);
  writing = false;
  writer.join();
  const auto later = m_handler->All();
  ASSERT_FALSE(atStop.empty());
  EXPECT_EQ(atStop.back(), (Seen{N::kWatchStopped, Root(), {}}));
  EXPECT_EQ(later.size(), atStop.size());
}

// Each round destroys a watcher while files are being written. Its destructor has to deliver the
// stop as the last notification; the platform watch is shared by the rounds and outlives them.
TEST_F(DirectoryWatcherTest, WatcherDestroyedWhileEventsFlow) {
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing; ++i) WriteWatched(At("w" + std::to_string(i % 200)), "w");
  });
  for (int round = 0; round < 5; ++round) {
    auto handler = std::make_shared<RecordingWatchHandler>();
    {
      DirectoryWatcher watcher(m_watch, 0, 10ms);
      ASSERT_EQ(watcher.WatchDirectory(Root(), 11, handler, true), 0);
      ASSERT_TRUE(handler->WaitUntil([](const auto& seen) { return seen.size() > 10; }));
    }
    const auto after = handler->All();
    EXPECT_EQ(after.back().type, N::kWatchStopped);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(handler->All().size(), after.size());
  }
  writing = false;
  writer.join();
}

TEST_F(DirectoryWatcherTest, ParameterAndPathErrors) {
  EXPECT_EQ(m_watcher.WatchDirectory("", 11, m_handler, true), DirectoryWatcher::kInvalidParameter);
  EXPECT_EQ(m_watcher.WatchDirectory(Root(), 0, m_handler, true), DirectoryWatcher::kInvalidParameter);
  EXPECT_EQ(m_watcher.WatchDirectory(Root(), 11, nullptr, true), DirectoryWatcher::kInvalidParameter);
  WriteWatched(At("file"), "");
  EXPECT_EQ(m_watcher.WatchDirectory(At("file"), 11, m_handler, true), DirectoryWatcher::kBadPathName);
  EXPECT_EQ(m_watcher.WatchDirectory(At("missing"), 11, m_handler, true), DirectoryWatcher::kBadPathName);
  // False because none of the refused calls above left a watch behind.
  EXPECT_FALSE(m_watcher.UnwatchAll());
}

// The shared folders and the download folder have watchers of their own
// over one platform watch, and one folder may be both.
TEST_F(DirectoryWatcherTest, TwoWatchersOfOneFolderEachHearItUntilTheyStop) {
  DirectoryWatcher other{m_watch, 0, 100ms};
  auto otherHandler = std::make_shared<RecordingWatchHandler>();
  StartWatch();
  ASSERT_EQ(other.WatchDirectory(Root(), 11, otherHandler, true), 0);
  ASSERT_TRUE(otherHandler->WaitFor({N::kWatchStarted, Root(), {}}));
  WriteWatched(At("both.txt"), "b");
  EXPECT_TRUE(m_handler->WaitFor({N::kFileModified, At("both.txt"), {}}));
  EXPECT_TRUE(otherHandler->WaitFor({N::kFileModified, At("both.txt"), {}}));

  // Either one stopping leaves the other's watch.
  ASSERT_TRUE(other.UnwatchDirectory(Root()));
  // Each step writes a file of its own name, so an earlier report cannot satisfy the wait.
  WriteWatched(At("first.txt"), "f");
  EXPECT_TRUE(m_handler->WaitFor({N::kFileModified, At("first.txt"), {}}));
  ASSERT_EQ(other.WatchDirectory(Root(), 11, otherHandler, true), 0);
  ASSERT_TRUE(m_watcher.UnwatchDirectory(Root()));
  WriteWatched(At("second.txt"), "s");
  EXPECT_TRUE(otherHandler->WaitFor({N::kFileModified, At("second.txt"), {}}));
  EXPECT_EQ(other.GetRescanMode(Root()), WatchRecord::kNormal) << "heard through its change watch, not a rescan";
}

TEST_F(DirectoryWatcherTest, WatchingTwiceReplacesTheFirstWatch) {
  StartWatch();
  ASSERT_EQ(m_watcher.WatchDirectory(Root() + "/", 11, m_handler, true), 0);
  const auto seen = m_handler->All();
  ASSERT_GE(seen.size(), 2u);
  // Entry 0 is the first watch's start. The trailing slash names the same folder, so the old watch
  // is stopped, and that is on record when the second call returns.
  EXPECT_EQ(seen[1], (Seen{N::kWatchStopped, Root(), {}}));
  WriteWatched(At("f.txt"), "");
  // The modification follows the file's addition, so the additions can be counted once it is seen.
  ASSERT_TRUE(m_handler->WaitFor({N::kFileModified, At("f.txt"), {}}));
  int added = 0;
  for (const auto& one : m_handler->All()) added += one == Seen{N::kFileAdded, At("f.txt"), {}};
  EXPECT_EQ(added, 1) << "one watch, one notification per change";
}

}  // namespace
