#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/Thread.h"
#include "peers/BrowseDb.h"
#include "tests/peers/BrowseTreeFixture.h"
#include "tests/peers/FailingRead.h"
#include "tests/support/LogCapture.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

class BrowseTotalsTest : public BrowseTreeFixture {
 protected:
  // bob's tree: statuses of every kind below three levels, a status-6 file
  // that never counts, and an empty folder.
  void AddBobsTree() {
    AddTree("bob", {{"", 1},
                    {"Music", 1},
                    {"Music\\a.mp3", 0, 0, 100, 10},
                    {"Music\\b.mp3", 0, 1, 200, 20},
                    {"Music\\Rock", 1},
                    {"Music\\Rock\\c.mp3", 0, 5, 400, 40},
                    {"Music\\Rock\\d.mp3", 0, 6, 800, 80},
                    {"Music\\Rock\\Live", 1},
                    {"Music\\Rock\\Live\\e.mp3", 0, 2, 1600, 5},
                    {"Docs", 1},
                    {"Docs\\f.txt", 0, 1, 3200, 15},
                    {"Empty", 1}});
  }
  // Masks and totals from scratch, as a parse leaves them.
  void RecomputeAll(int mask) {
    EXPECT_EQ(m_browse->GenerateFileStatusesInFolder(Id("bob", ""), false, true, -1), BrowseDb::kWalkDone);
    EXPECT_EQ(m_browse->GenerateFoldersInfo(Id("bob", ""), mask), BrowseDb::kWalkDone);
  }
};

TEST_F(BrowseTotalsTest, FolderMasksCollectTheStatusesBelowBottomUp) {
  AddBobsTree();
  RecomputeAll(0);
  const Table expected = {{"", "39"},      {"Docs", "2"},         {"Empty", "0"},
                         {"Music", "39"}, {"Music\\Rock", "36"}, {"Music\\Rock\\Live", "4"}};
  EXPECT_EQ(Rows("SELECT path, status FROM BrowseData WHERE type=1 ORDER BY path;"), expected);
}

TEST_F(BrowseTotalsTest, TotalsCountOnlyWhatTheMaskShows) {
  struct Case {
    int mask;
    std::vector<std::string> music;  // status, files, folders, size, dateMod
    std::vector<std::string> root;
  };
  const std::vector<Case> cases = {
      {0, {"39", "4", "2", "2300", "40"}, {"39", "5", "4", "5500", "40"}},
      // Viewed files hidden: Docs holds nothing else and drops out of the root.
      {2, {"39", "3", "2", "2100", "40"}, {"39", "3", "3", "2100", "40"}},
      // Local-only files hidden: Rock still shows through Live's outdated copy.
      {32, {"39", "3", "2", "1900", "20"}, {"39", "4", "4", "5100", "20"}},
      {4 | 32, {"39", "2", "0", "300", "20"}, {"39", "3", "2", "3500", "20"}},
  };
  AddBobsTree();
  for (const Case& c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask));
    RecomputeAll(c.mask);
    EXPECT_EQ(Totals("bob", "Music"), c.music);
    EXPECT_EQ(Totals("bob", ""), c.root);
    BrowseDb::FolderCounts counts;
    ASSERT_TRUE(m_browse->CountFolderContents(Id("bob", ""), c.mask, counts));
    EXPECT_EQ(std::to_string(counts.files), c.root[1]);
    EXPECT_EQ(std::to_string(counts.size), c.root[3]);
  }
  // An empty folder's totals go back to 0.
  Exec("UPDATE BrowseData SET files=3, folders=1, size=9, dateMod=9 WHERE path='Empty';");
  RecomputeAll(0);
  EXPECT_EQ(Totals("bob", "Empty"), (std::vector<std::string>{"0", "0", "0", "0", "0"}));
}

// After one entry changes, the walk up from its folder leaves every folder
// as a full recount would.
TEST_F(BrowseTotalsTest, RollUpAfterAChangeMatchesAFullRecount) {
  struct Case {
    const char* what;
    std::string change;  // applied to the tree
    std::vector<std::string> root;
  };
  const std::vector<Case> cases = {
      {"file added",
       "INSERT INTO BrowseData (nick, path, name, status, type, hash, size, dateMod, parent) SELECT 'bob', "
       "'Music\\Rock\\Live\\g.mp3', 'g.mp3', 0, 0, 'g', 50, 90, id FROM BrowseData WHERE path='Music\\Rock\\Live';",
       {"39", "6", "4", "5550", "90"}},
      {"file deleted", "DELETE FROM BrowseData WHERE path='Music\\Rock\\Live\\e.mp3';",
       {"35", "4", "3", "3900", "40"}},
      // Counts, mask and dates stay as they were; only the size moves.
      {"size changed", "UPDATE BrowseData SET size=1700 WHERE path='Music\\Rock\\Live\\e.mp3';",
       {"39", "5", "4", "5600", "40"}},
      {"status changed", "UPDATE BrowseData SET status=4 WHERE path='Music\\Rock\\Live\\e.mp3';",
       {"51", "5", "4", "5500", "40"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("DELETE FROM BrowseData;");
    m_ids.clear();
    AddBobsTree();
    RecomputeAll(0);
    ASSERT_EQ(Exec(c.change), 0);
    EXPECT_TRUE(m_browse->UpdateFolderTotalsUpwards(Id("bob", "Music\\Rock\\Live"), 0));
    const Table rolledUp = FolderRows("bob");
    EXPECT_EQ(Totals("bob", ""), c.root);
    RecomputeAll(0);
    EXPECT_EQ(rolledUp, FolderRows("bob"));
  }
}

TEST_F(BrowseTotalsTest, RollUpStopsAtTheFirstFolderThatIsCurrent) {
  AddBobsTree();
  RecomputeAll(0);
  // A stale value above an unchanged folder stays: the walk stopped below it.
  Exec("UPDATE BrowseData SET files=99 WHERE path='Music';");
  EXPECT_TRUE(m_browse->UpdateFolderTotalsUpwards(Id("bob", "Music\\Rock\\Live"), 0));
  EXPECT_EQ(Totals("bob", "Music")[1], "99");
}

TEST_F(BrowseTotalsTest, FileStatusesResolvedFromLocalContent) {
  AddTree("bob", {{"", 1}, {"Music", 1}, {"Music\\new.mp3", 0, 0, 10, 1, 0, 0, "aaaa"},
                  {"Music\\seen.mp3", 0, 1, 20, 1, 0, 1, "bbbb"}, {"Music\\gone.mp3", 0, 7, 30, 1, 0, 0, "cccc"}});
  // Only new.mp3's content is in the download folder, under another name.
  Exec("INSERT INTO ToMeFileHashes (path, checksum, modifiedTime, size, deleted) VALUES "
       "('/downloads/carol/x.mp3', 'aaaa', 5, 10, 0);");
  EXPECT_EQ(m_browse->GenerateFileStatusesInFolder(Id("bob", ""), false, true, -1), BrowseDb::kWalkDone);
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE name='new.mp3';"), "0") << "checked only when asked";
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE name='gone.mp3';"), "0") << "no local copy recorded";
  EXPECT_EQ(m_browse->GenerateFileStatusesInFolder(Id("bob", ""), true, true, -1), BrowseDb::kWalkDone);
  EXPECT_EQ(Column("SELECT status FROM BrowseData WHERE type=0 ORDER BY name;"),
            (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='Music';"), "10");
}

TEST_F(BrowseTotalsTest, OutdatedCopyThatIsStillOnTheDiskBecomesLocalOnly) {
  m_browse->SetToMeDir(m_dir.path() + "/ToMe");
  AddTree("bob", {{"", 1}, {"Music", 1}, {"Music\\a.mp3", 0, 7, 30, 1, 0, 0, "old"}});
  Exec("INSERT INTO ToMeFileHashes (path, checksum, modifiedTime, size, deleted) VALUES ('" + m_dir.path() +
       "/ToMe/bob/Music/a.mp3', 'mine', 77000000000, 31, 0);");
  EXPECT_EQ(m_browse->GenerateFileStatusesInFolder(Id("bob", ""), true, true, -1), BrowseDb::kWalkDone);
  EXPECT_EQ(Rows("SELECT status, size, hash, dateMod FROM BrowseData WHERE name='a.mp3';"),
            (Table{{"5", "31", "mine", "77"}}));
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='Music';"), "32");
}

TEST_F(BrowseTotalsTest, FolderSummaryCountsWhatWasAddedBelowExactlyThatFolder) {
  AddTree("bob", {{"", 1},
                  {"Music", 1, 0, 0, 0, 100},
                  {"Music\\a.mp3", 0, 1, 10, 0, 100},
                  {"Music\\b.mp3", 0, 2, 20, 0, 150},
                  {"Music\\old.mp3", 0, 0, 40, 0, 50},
                  {"Music2", 1, 0, 0, 0, 100},
                  {"Music2\\c.mp3", 0, 0, 80, 0, 100},
                  {"Mus_c", 1, 0, 0, 0, 100},
                  {"Mus_c\\d.mp3", 0, 0, 160, 0, 100},
                  {"Gone", 1, 0, 0, 0, 100},
                  {"Gone\\x.mp3", 0, 6, 1, 0, 100},
                  {"Gone\\y.mp3", 0, 7, 1, 0, 100}});
  struct Case {
    std::string path;
    int lowest;
    int files, folders;
    std::int64_t size;
  };
  const std::vector<Case> cases = {
      {"Music", 1, 2, 0, 30},
      {"Music2", 0, 1, 0, 80},
      {"", 0, 6, 4, 272},
      {"Gone", 0, 2, 0, 2},  // statuses on their way out are no status
  };
  for (const Case& c : cases) {
    int files = -1, folders = -1;
    std::int64_t size = -1;
    EXPECT_EQ(m_browse->GetFolderSummary(100, 200, "bob", c.path, files, folders, size), c.lowest) << c.path;
    EXPECT_EQ(files, c.files) << c.path;
    EXPECT_EQ(folders, c.folders) << c.path;
    EXPECT_EQ(size, c.size) << c.path;
  }
}

// Rows stored before sizes were bounded when read may hold any 64-bit size:
// totals over them hold at the largest one instead of failing or overflowing.
TEST_F(BrowseTotalsTest, SizesPastTheBoundsSaturateTheTotals) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  AddTree("bob", {{"", 1},
                  {"Music", 1, 0, 0, 0, 100},
                  {"Music\\a.mp3", 0, 0, kMost, 10, 100},
                  {"Music\\b.mp3", 0, 0, kMost, 20, 100},
                  {"Docs", 1, 0, 0, 0, 100},
                  {"Docs\\c.txt", 0, 0, 5, 30, 100}});
  RecomputeAll(0);
  const std::string most = std::to_string(kMost);
  EXPECT_EQ(Totals("bob", "Music"), (std::vector<std::string>{"1", "2", "0", most, "20"}));
  EXPECT_EQ(Totals("bob", ""), (std::vector<std::string>{"1", "3", "2", most, "30"}));
  EXPECT_EQ(Totals("bob", "Docs"), (std::vector<std::string>{"1", "1", "0", "5", "30"}));

  int files = 0, folders = 0;
  std::int64_t size = 0;
  EXPECT_EQ(m_browse->GetFolderSummary(100, 200, "bob", "", files, folders, size), 0);
  EXPECT_EQ(files, 3);
  EXPECT_EQ(folders, 2);
  EXPECT_EQ(size, kMost);
}

// A read that fails half-way through a walk is not an empty folder: the
// folder and those above it keep what was stored, the rest of the walk goes
// on, and the next walk counts them.
TEST_F(BrowseTotalsTest, AFolderWhoseRowsCouldNotBeReadKeepsItsValuesUntilTheNextWalk) {
  struct Case {
    const char* nick;
    bool statusesFirst;  // the masks are settled before the failing walk
    std::string failingRead;  // {} is Music's id
    std::function<int(BrowseDb&, std::int64_t)> walk;
  };
  const std::vector<Case> cases = {
      {"bob", true, "SELECT * FROM BrowseData WHERE parent={} AND type=1 ",
       [](BrowseDb& browse, std::int64_t root) { return browse.GenerateFoldersInfo(root, 0); }},
      {"carol", false, "SELECT * FROM BrowseData WHERE parent={} AND (type=1",
       [](BrowseDb& browse, std::int64_t root) { return browse.GenerateFileStatusesInFolder(root, false, true, -1); }},
      {"dave", false, "SELECT DISTINCT status, type FROM BrowseData WHERE parent={};",
       [](BrowseDb& browse, std::int64_t root) { return browse.GenerateFileStatusesInFolder(root, false, true, -1); }},
  };
  // path, status, files, folders, size, dateMod
  const Table settled = {{"", "1", "4", "4", "5300", "40"},          {"Docs", "1", "1", "0", "3200", "15"},
                         {"Music", "1", "3", "2", "2100", "40"},     {"Music\\Rock", "1", "2", "1", "2000", "40"},
                         {"Music\\Rock\\Live", "1", "1", "0", "1600", "5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nick);
    AddTree(c.nick, {{"", 1},
                     {"Docs", 1},
                     {"Docs\\f.txt", 0, 0, 3200, 15},
                     {"Music", 1},
                     {"Music\\a.mp3", 0, 0, 100, 10},
                     {"Music\\Rock", 1},
                     {"Music\\Rock\\c.mp3", 0, 0, 400, 40},
                     {"Music\\Rock\\Live", 1},
                     {"Music\\Rock\\Live\\e.mp3", 0, 0, 1600, 5}});
    const std::int64_t root = Id(c.nick, "");
    if (c.statusesFirst) {
      ASSERT_EQ(m_browse->GenerateFileStatusesInFolder(root, false, true, -1), BrowseDb::kWalkDone);
    }
    const Table before = FolderRows(c.nick);
    std::string needle = c.failingRead;
    needle.replace(needle.find("{}"), 2, std::to_string(Id(c.nick, "Music")));
    LogCapture log;
    {
      FailingRead failing(m_db, needle);
      EXPECT_EQ(c.walk(*m_browse, root), BrowseDb::kWalkIncomplete);
      EXPECT_TRUE(failing.Failed());
    }
    const Table after = FolderRows(c.nick);
    // Docs comes before Music and is done; Music and the root are as they were.
    ASSERT_EQ(after.size(), settled.size());
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    if (c.statusesFirst) {
      EXPECT_EQ(after[1], settled[1]);
    } else {
      EXPECT_EQ(after[1][1], settled[1][1]);
    }
    EXPECT_EQ(log.Count("as they were; the next walk counts it again"), 2);
    EXPECT_EQ(log.Count("BROWSE: Could not read the "), 1);

    EXPECT_EQ(m_browse->GenerateFileStatusesInFolder(root, false, true, -1), BrowseDb::kWalkDone);
    EXPECT_EQ(m_browse->GenerateFoldersInfo(root, 0), BrowseDb::kWalkDone);
    EXPECT_EQ(FolderRows(c.nick), settled);
  }
}

// Walks on a worker: a stop ends them with nothing written, a pause makes
// the caller start over with the friend's lock taken again.
class BrowseWalkTest : public BrowseTotalsTest {
 protected:
  using Ready = std::function<void()>;
  // Runs body on a "db-tome-update" worker, which gives up its named locks
  // when paused, as the download-folder workers do. When body calls its
  // ready(), atReady runs here with the worker, and then body goes on.
  int RunOnWorker(const std::function<int(const Ready&)>& body, const std::function<void(Halcor::Thread&)>& atReady) {
    std::promise<void> readyPromise;
    std::promise<void> goPromise;
    std::shared_future<void> go = goPromise.get_future().share();
    std::promise<int> result;
    std::future<int> done = result.get_future();
    auto thread = StartThread(
        "db-tome-update",
        [&, go] {
          result.set_value(body([&] {
            readyPromise.set_value();
            go.wait();
          }));
        },
        [this] { m_browse->UnlockOwnUsers(); });
    EXPECT_TRUE(thread);
    if (!thread) return -1;
    readyPromise.get_future().wait();
    atReady(*thread);
    goPromise.set_value();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the walk did not end";
      thread->Stop();
      thread->Resume();
    }
    thread->Wait();
    return done.get();
  }
};

TEST_F(BrowseWalkTest, StopEndsTheWalksWithNothingWritten) {
  AddBobsTree();
  const Table before = FolderRows("bob");
  const std::int64_t root = Id("bob", "");
  const std::vector<std::function<int()>> walks = {
      [this, root] { return m_browse->GenerateFoldersInfo(root, 0); },
      [this, root] { return m_browse->GenerateFileStatusesInFolder(root, true, true, -1); },
      [this, root] {
        return m_browse->RunWalkWithRetry("bob", [this, root] { return m_browse->GenerateFoldersInfo(root, 0); });
      },
  };
  for (const auto& walk : walks) {
    const int result = RunOnWorker(
        [&](const Ready& ready) {
          ready();
          return walk();
        },
        [](Halcor::Thread& thread) { thread.Stop(); });
    EXPECT_EQ(result, BrowseDb::kWalkStopped);
  }
  EXPECT_EQ(FolderRows("bob"), before);
}

TEST_F(BrowseWalkTest, PausedWalkStartsOverAndSeesWhatChangedMeanwhile) {
  AddBobsTree();
  RecomputeAll(0);
  std::vector<int> results;
  std::thread page;
  const int result = RunOnWorker(
      [&](const Ready& ready) {
        if (!m_browse->LockUser("bob", true)) return -1;
        ready();
        const int r = m_browse->RunWalkWithRetry("bob", [&] {
          results.push_back(m_browse->GenerateFoldersInfo(Id("bob", ""), 0));
          return results.back();
        });
        m_browse->UnlockUser("bob", true);
        return r;
      },
      [&](Halcor::Thread& thread) {
        thread.Pause();
        page = std::thread([&thread, this] {
          thread.WaitPaused();
          // What a page changes meanwhile: the walk must not finish on a stale view.
          Exec("UPDATE BrowseData SET size=1700 WHERE path='Music\\Rock\\Live\\e.mp3';");
          thread.Resume();
        });
      });
  page.join();
  EXPECT_EQ(result, BrowseDb::kWalkDone);
  EXPECT_EQ(results, (std::vector<int>{BrowseDb::kWalkPaused, BrowseDb::kWalkDone}));
  EXPECT_EQ(Totals("bob", "")[3], "5600");
}

}  // namespace
