// The full rescan of the shared folders over real folders: what the share
// tables and FileHashes hold afterwards, what is hashed again, and what a
// stopped or failed scan leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "base/Checksum.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"
#include "tests/shares/ScanFixture.h"
#include "tests/support/DataVersion.h"
#include "tests/support/LogCapture.h"

namespace {

using Lines = std::vector<std::vector<std::string>>;

class SharesScanTest : public ScanFixture {
 protected:
  // A small tree: Photos/a.jpg, Photos/2008/b.jpg, Photos/2008/old/c.jpg, Photos/empty/
  std::string PhotosTree() {
    Write("Photos/a.jpg", "aaaa");
    Write("Photos/2008/b.jpg", "bbbbbbbb");
    Write("Photos/2008/old/c.jpg", "cc");
    Folder("Photos/empty");
    return Share("Photos");
  }
  bool Rescan() { return m_shares->RescanAll(false); }
};

TEST_F(SharesScanTest, AFirstScanIndexesTheTreeUnderThePathsFriendsAskBy) {
  const std::string share = PhotosTree();
  ASSERT_TRUE(Rescan());
  const std::string now = Now();
  // path, name, type, size, files, folders, checksum, deleted, dateAdded
  EXPECT_EQ(Table(share, "path, name, type, size, files, folders, checksum, deleted, dateAdded"),
            (Lines{
                {"Photos\\2008", "2008", "1", "10", "2", "1", "", "0", now},
                {"Photos\\2008\\b.jpg", "b.jpg", "0", "8", "0", "0", Md5Hex("bbbbbbbb"), "0", now},
                {"Photos\\2008\\old", "old", "1", "2", "1", "0", "", "0", now},
                {"Photos\\2008\\old\\c.jpg", "c.jpg", "0", "2", "0", "0", Md5Hex("cc"), "0", now},
                {"Photos\\a.jpg", "a.jpg", "0", "4", "0", "0", Md5Hex("aaaa"), "0", now},
                {"Photos\\empty", "empty", "1", "0", "0", "0", "", "0", now},
            }));
  // Each row's parent is its folder's row; the share's own entries have 0.
  EXPECT_EQ(Rows("SELECT c.path, COALESCE(p.path, '') FROM " + SharesDb::ShareTableName(share) + " c LEFT JOIN " +
                 SharesDb::ShareTableName(share) + " p ON p.id=c.parent ORDER BY c.path;"),
            (Lines{{"Photos\\2008", ""},
                  {"Photos\\2008\\b.jpg", "Photos\\2008"},
                  {"Photos\\2008\\old", "Photos\\2008"},
                  {"Photos\\2008\\old\\c.jpg", "Photos\\2008\\old"},
                  {"Photos\\a.jpg", ""},
                  {"Photos\\empty", ""}}));
  // A folder is at least as new as what lies below it.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + SharesDb::ShareTableName(share) + " c JOIN " +
                  SharesDb::ShareTableName(share) + " p ON p.id=c.parent WHERE p.modifiedTime < c.modifiedTime;"),
            "0");
  EXPECT_EQ(Rows("SELECT folders, files, size FROM FromMeShares WHERE path='" + share + "';"),
            (Lines{{"3", "3", "14"}}));

  // FileHashes: local paths, and the time to the nanosecond.
  EXPECT_EQ(
      Rows("SELECT path, checksum, size, modifiedTime, deleted, updated FROM FileHashes ORDER BY path;"),
      (Lines{{Path("Photos/2008/b.jpg"), Md5Hex("bbbbbbbb"), "8", std::to_string(TimeNs(Path("Photos/2008/b.jpg"))),
              "0", "1"},
             {Path("Photos/2008/old/c.jpg"), Md5Hex("cc"), "2", std::to_string(TimeNs(Path("Photos/2008/old/c.jpg"))),
              "0", "1"},
             {Path("Photos/a.jpg"), Md5Hex("aaaa"), "4", std::to_string(TimeNs(Path("Photos/a.jpg"))), "0", "1"}}));
  std::vector<HashSizeKey> added = {{Md5Hex("aaaa"), 4}, {Md5Hex("bbbbbbbb"), 8}, {Md5Hex("cc"), 2}};
  std::sort(added.begin(), added.end());
  EXPECT_EQ(TakeChanged(), added) << "new content is there";

  EXPECT_EQ(m_controller.Watches(), (std::vector<FakeSharesController::Watch>{{share, 0}}));
  EXPECT_EQ(m_controller.ToMeRequests(), std::vector<bool>{false});
  EXPECT_EQ(m_shares->GetScanTracker()->Read().name, "fromme_scan");
  EXPECT_EQ(m_shares->GetFileTracker()->Read().name, "fromme_file");
  EXPECT_EQ(m_shares->GetScanTracker()->Read().current, "") << "idle again";
}

TEST_F(SharesScanTest, ARescanOfAnUnchangedTreeHashesNothingAndChangesNoRow) {
  const std::string share = PhotosTree();
  ASSERT_TRUE(Rescan());
  const Lines before = Table(share, "*");
  const Lines hashesBefore = Rows("SELECT * FROM FileHashes ORDER BY id;");
  const int hashed = m_hashCount.load();
  TakeChanged();

  m_env.Advance(std::chrono::hours(1));
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(m_hashCount.load(), hashed);
  EXPECT_EQ(Table(share, "*"), before);
  EXPECT_EQ(Rows("SELECT * FROM FileHashes ORDER BY id;"), hashesBefore);
  EXPECT_TRUE(TakeChanged().empty());
}

// Another connection sees no commit at all: nothing of an unchanged tree is written again.
TEST_F(SharesScanTest, ARescanOfAnUnchangedTreeCommitsNothing) {
  PhotosTree();
  ASSERT_TRUE(Rescan());
  const Reader observer = OpenReader();
  ASSERT_NE(observer, nullptr);
  auto version = [&] { return DataVersion(observer.get()); };
  const std::int64_t before = version();
  ASSERT_GE(before, 0);
  m_env.Advance(std::chrono::hours(1));
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(version(), before);
  // A change is still written.
  Write("Photos/new.jpg", "new");
  ASSERT_TRUE(Rescan());
  EXPECT_NE(version(), before);
}

// cp -p of an older file of the same size, or a write within the same
// second, must not inherit the checksum of the content it replaced.
TEST_F(SharesScanTest, AStoredChecksumCountsOnlyForTheSameSizeAndTime) {
  struct Case {
    const char* name;
    std::string after;    // the content after the change ("" leaves it as it is)
    std::int64_t second;  // the time after the change, relative to the first scan's
    long nanoseconds;
    bool hashedAgain;
  };
  const std::int64_t base = 1600000000;
  const Case cases[] = {
      {"untouched.txt", "", 0, 500, false},
      {"older-copy.txt", "OTHER", -86400, 500, true},
      {"same-second.txt", "OTHER", 0, 900, true},
      {"other-size.txt", "LONGER", 0, 500, true},
      {"touched.txt", "", 60, 500, true},
  };
  const std::string share = Share("Docs");
  for (const Case& c : cases) {
    SetTime(Write(std::string("Docs/") + c.name, "first"), base, 500);
  }
  ASSERT_TRUE(Rescan());
  TakeHashed();
  TakeChanged();
  std::vector<HashSizeKey> expectedChanged;
  for (const Case& c : cases) {
    const std::string path = Path(std::string("Docs/") + c.name);
    if (!c.after.empty()) {
      Write(std::string("Docs/") + c.name, c.after);
      expectedChanged.push_back({Md5Hex("first"), 5});
      expectedChanged.push_back({Md5Hex(c.after), static_cast<std::int64_t>(c.after.size())});
    }
    SetTime(path, base + c.second, c.nanoseconds);
  }
  std::sort(expectedChanged.begin(), expectedChanged.end());

  ASSERT_TRUE(Rescan());
  const std::vector<std::string> hashed = TakeHashed();
  for (const Case& c : cases) {
    const std::string path = Path(std::string("Docs/") + c.name);
    const std::string content = c.after.empty() ? "first" : c.after;
    EXPECT_EQ(std::count(hashed.begin(), hashed.end(), path), c.hashedAgain ? 1 : 0) << c.name;
    EXPECT_EQ(Rows("SELECT checksum, size, modifiedTime FROM FileHashes WHERE path='" + path + "';"),
              (Lines{{Md5Hex(content), std::to_string(content.size()), std::to_string(TimeNs(path))}}))
        << c.name;
    EXPECT_EQ(Row(share, std::string("Docs\\") + c.name, "checksum"), std::vector<std::string>{Md5Hex(content)})
        << c.name;
  }
  EXPECT_EQ(TakeChanged(), expectedChanged) << "the old content is gone and the new one is there";
}

TEST_F(SharesScanTest, ARenamedFolderIsGoneAndItsNewNameIsNewToFriends) {
  const std::string share = PhotosTree();
  ASSERT_TRUE(Rescan());
  const std::string first = Now();
  m_env.Advance(std::chrono::hours(2));
  std::filesystem::rename(Path("Photos/2008"), Path("Photos/2009"));
  ASSERT_TRUE(Rescan());
  const std::string now = Now();
  EXPECT_EQ(
      Table(share, "path, deleted, modifiedTime, dateAdded"),
      (Lines{
          {"Photos\\2008", "1", now, first},
          {"Photos\\2008\\b.jpg", "1", now, first},
          {"Photos\\2008\\old", "1", now, first},
          {"Photos\\2008\\old\\c.jpg", "1", now, first},
          {"Photos\\2009", "0", Row(share, "Photos\\2009", "modifiedTime")[0], now},
          {"Photos\\2009\\b.jpg", "0", std::to_string(TimeNs(Path("Photos/2009/b.jpg")) / 1000000000), now},
          {"Photos\\2009\\old", "0", Row(share, "Photos\\2009\\old", "modifiedTime")[0], now},
          {"Photos\\2009\\old\\c.jpg", "0", std::to_string(TimeNs(Path("Photos/2009/old/c.jpg")) / 1000000000), now},
          {"Photos\\a.jpg", "0", std::to_string(TimeNs(Path("Photos/a.jpg")) / 1000000000), first},
          {"Photos\\empty", "0", Row(share, "Photos\\empty", "modifiedTime")[0], first},
      }));
  EXPECT_EQ(Hashes(), (std::map<std::string, std::string>{{Path("Photos/2008/b.jpg"), "1"},
                                                          {Path("Photos/2008/old/c.jpg"), "1"},
                                                          {Path("Photos/2009/b.jpg"), "0"},
                                                          {Path("Photos/2009/old/c.jpg"), "0"},
                                                          {Path("Photos/a.jpg"), "0"}}));
  EXPECT_EQ(Rows("SELECT folders, files, size FROM FromMeShares WHERE path='" + share + "';"),
            (Lines{{"3", "3", "14"}}));
  EXPECT_GE(std::stoll(Query("SELECT modifiedTime FROM FromMeShares WHERE path='" + share + "';")), m_env.UnixTime())
      << "the share is as new as its newest change";
}

// One read of a share's rows and of the stored checksums serves the whole
// pass: each folder still meets only its own rows (the same name in three
// folders), and the sweep afterwards still finds every checksum no live
// share holds, a second row of a path among them.
TEST_F(SharesScanTest, ARescanComparesEachFolderWithItsOwnRowsAndSweepsWhatNoShareHolds) {
  struct Case {
    const char* path;     // below Docs
    std::string content;  // "" for the first content
    const char* deleted;
    std::vector<std::string> hashRowsDeleted;  // of the path's FileHashes rows, in id order
    bool hashedAgain;
  };
  const Case cases[] = {
      {"a/same.txt", "", "0", {"0", "0"}, false},
      {"b/same.txt", "other content", "0", {"0"}, true},
      {"b/sub/same.txt", "", "1", {"1"}, false},  // its folder is gone
      {"a/gone.txt", "", "1", {"1", "1"}, false},
      {"c/new.txt", "new", "0", {"0"}, true},  // in a folder met only now
  };
  const std::string docs = Share("Docs");
  const std::string music = Share("Music");
  for (const char* path : {"a/same.txt", "b/same.txt", "b/sub/same.txt", "a/gone.txt"}) {
    Write(std::string("Docs/") + path, "same");
  }
  Write("Music/m.txt", "tune");
  ASSERT_TRUE(Rescan());
  // Second live rows of one path: the first row counts, the others are only swept.
  for (const char* path : {"Docs/a/same.txt", "Docs/a/gone.txt"}) {
    ASSERT_EQ(Exec("INSERT INTO FileHashes (path, checksum, modifiedTime, size) VALUES ('" + Path(path) +
                   "', 'ffffffffffffffffffffffffffffffff', 1, 4);"),
              SQLITE_OK);
  }
  ASSERT_TRUE(m_shares->RemoveShare(music, false));
  Write("Docs/b/same.txt", "other content");
  std::filesystem::remove(Path("Docs/a/gone.txt"));
  std::filesystem::remove_all(Path("Docs/b/sub"));
  Write("Docs/c/new.txt", "new");
  TakeHashed();
  m_env.Advance(std::chrono::hours(1));

  ASSERT_TRUE(Rescan());
  const std::vector<std::string> hashed = TakeHashed();
  for (const Case& c : cases) {
    const std::string local = Path(std::string("Docs/") + c.path);
    std::string tree = std::string("Docs\\") + c.path;
    std::replace(tree.begin(), tree.end(), '/', '\\');
    const std::string checksum = Md5Hex(c.content.empty() ? "same" : c.content);
    EXPECT_EQ(Row(docs, tree, "deleted, checksum"), (std::vector<std::string>{c.deleted, checksum})) << c.path;
    EXPECT_EQ(Column("SELECT deleted FROM FileHashes WHERE path='" + local + "' ORDER BY id;"), c.hashRowsDeleted)
        << c.path;
    EXPECT_EQ(std::count(hashed.begin(), hashed.end(), local), c.hashedAgain ? 1 : 0) << c.path;
  }
  EXPECT_EQ(Row(docs, "Docs\\b\\sub", "deleted"), std::vector<std::string>{"1"});
  EXPECT_EQ(Hashes()[Path("Music/m.txt")], "1") << "the removed share's checksum is held by no share";
  // The file that kept its size and time kept its first row's checksum.
  EXPECT_EQ(Query("SELECT checksum FROM FileHashes WHERE path='" + Path("Docs/a/same.txt") + "' ORDER BY id LIMIT 1;"),
            Md5Hex("same"));
}

TEST_F(SharesScanTest, AFileThatReappearsKeepsItsRowAndIsNewToFriendsAgain) {
  const std::string share = PhotosTree();
  ASSERT_TRUE(Rescan());
  const std::string id = Row(share, "Photos\\a.jpg", "id")[0];
  std::filesystem::rename(Path("Photos/a.jpg"), m_dir.path() + "/aside.jpg");
  m_env.Advance(std::chrono::hours(1));
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(Row(share, "Photos\\a.jpg", "deleted, modifiedTime"), (std::vector<std::string>{"1", Now()}));
  EXPECT_EQ(Hashes()[Path("Photos/a.jpg")], "1");

  std::filesystem::rename(m_dir.path() + "/aside.jpg", Path("Photos/a.jpg"));
  m_env.Advance(std::chrono::hours(1));
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(Row(share, "Photos\\a.jpg", "id, deleted, dateAdded"), (std::vector<std::string>{id, "0", Now()}));
  EXPECT_EQ(Hashes()[Path("Photos/a.jpg")], "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes;"), "3") << "the same hash row, live again";
}

TEST_F(SharesScanTest, AFileAndAFolderThatChangeKindsChangeTheirRows) {
  const std::string share = PhotosTree();
  ASSERT_TRUE(Rescan());
  m_env.Advance(std::chrono::hours(1));
  std::filesystem::remove(Path("Photos/a.jpg"));
  Write("Photos/a.jpg/inside.txt", "in");
  std::filesystem::remove_all(Path("Photos/2008"));
  Write("Photos/2008", "now a file");
  ASSERT_TRUE(Rescan());
  const std::string now = Now();
  EXPECT_EQ(Table(share, "path, type, deleted, dateAdded"),
            (Lines{
                {"Photos\\2008", "0", "0", now},
                {"Photos\\2008\\b.jpg", "0", "1", Row(share, "Photos\\2008\\b.jpg", "dateAdded")[0]},
                {"Photos\\2008\\old", "1", "1", Row(share, "Photos\\2008\\old", "dateAdded")[0]},
                {"Photos\\2008\\old\\c.jpg", "0", "1", Row(share, "Photos\\2008\\old\\c.jpg", "dateAdded")[0]},
                {"Photos\\a.jpg", "1", "0", now},
                {"Photos\\a.jpg\\inside.txt", "0", "0", now},
                {"Photos\\empty", "1", "0", Row(share, "Photos\\empty", "dateAdded")[0]},
            }));
  EXPECT_NE(Row(share, "Photos\\empty", "dateAdded")[0], now);
  EXPECT_EQ(Hashes()[Path("Photos/2008/b.jpg")], "1");
  EXPECT_EQ(Hashes()[Path("Photos/a.jpg")], "1");
  EXPECT_EQ(Rows("SELECT folders, files, size FROM FromMeShares WHERE path='" + share + "';"),
            (Lines{{"2", "2", std::to_string(std::string("in").size() + std::string("now a file").size())}}));
}

// Names are only ever bound values: quotes, semicolons and SQL in a file or
// folder name are stored as they are.
TEST_F(SharesScanTest, HostileNamesAreIndexedAsOrdinaryNames) {
  const std::string hostile = "it's; \"x\" ');DROP TABLE FromMeShares;--.txt";
  Write("Bob's \"Music\"; x/" + hostile, "tune");
  Write("Bob's \"Music\"; x/%_/" + hostile, "tune2");
  const std::string share = Share("Bob's \"Music\"; x");
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(Table(share, "path, name, checksum"),
            (Lines{{"Bob's \"Music\"; x\\%_", "%_", ""},
                   {"Bob's \"Music\"; x\\%_\\" + hostile, hostile, Md5Hex("tune2")},
                   {"Bob's \"Music\"; x\\" + hostile, hostile, Md5Hex("tune")}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMeShares;"), "1");
  EXPECT_EQ(Hashes().size(), 2u);
  // A second scan finds the same rows: nothing is gone, nothing new.
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + SharesDb::ShareTableName(share) + " WHERE deleted=0;"), "3");
  EXPECT_EQ(Query("PRAGMA integrity_check;"), "ok");
}

TEST_F(SharesScanTest, LinksOutOfTheSharePipesAndNamesThatAreNotTextAreSkipped) {
  const std::string share = PhotosTree();
  Write("secret.txt", "not shared");
  std::filesystem::create_symlink(Path("secret.txt"), Path("Photos/out.txt"));
  std::filesystem::create_symlink(Path("Photos/a.jpg"), Path("Photos/in.jpg"));
  ASSERT_EQ(mkfifo(Path("Photos/pipe").c_str(), 0600), 0);
  Write("Photos/latin1-\xE9.txt", "x");
  Write("Photos/bell\x07.txt", "x");
  Write("Photos/back\\slash.txt", "x");
  LogCapture log;
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(Column("SELECT name FROM " + SharesDb::ShareTableName(share) + " WHERE parent=0 ORDER BY name;"),
            (std::vector<std::string>{"2008", "a.jpg", "empty", "in.jpg"}));
  EXPECT_EQ(Row(share, "Photos\\in.jpg", "checksum, size"), (std::vector<std::string>{Md5Hex("aaaa"), "4"}))
      << "a link to a file inside the share is that file";
  EXPECT_EQ(Hashes().count(Path("Photos/out.txt")), 0u);
  EXPECT_EQ(log.Count("SHARES: Skipped the link " + Path("Photos/out.txt") + ": it leads out of the shared folder"), 1);
  EXPECT_EQ(log.Count("SHARES: Skipped " + Path("Photos/latin1-\\xE9.txt") + ": the name is not UTF-8 text"), 1);
  EXPECT_EQ(log.Count("SHARES: Skipped " + Path("Photos/bell\\x07.txt") + ": the name is not UTF-8 text"), 1);
  EXPECT_EQ(log.Count("SHARES: Skipped " + Path("Photos/back\\slash.txt") + ": a backslash"), 1);
}

TEST_F(SharesScanTest, NestedSharesEachHoldTheirTreeAndAFileIsHashedOnce) {
  const std::string outer = PhotosTree();
  const std::string inner = Share("Photos/2008");
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(m_hashCount.load(), 3);
  EXPECT_EQ(Table(inner, "path, checksum"), (Lines{{"2008\\b.jpg", Md5Hex("bbbbbbbb")},
                                                   {"2008\\old", ""},
                                                   {"2008\\old\\c.jpg", Md5Hex("cc")}}));
  EXPECT_EQ(Row(outer, "Photos\\2008\\b.jpg", "checksum"), std::vector<std::string>{Md5Hex("bbbbbbbb")});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes;"), "3");
}

TEST_F(SharesScanTest, AFileThatCannotBeReadIsTriedAgainAndKeepsItsRow) {
  const std::string share = PhotosTree();
  ASSERT_TRUE(Rescan());
  const std::vector<std::string> before = Row(share, "Photos\\a.jpg", "checksum, deleted, dateAdded");
  Write("Photos/a.jpg", "AAAA");
  Write("Photos/new.jpg", "new");
  SetUnreadable(Path("Photos/a.jpg"));
  SetUnreadable(Path("Photos/new.jpg"));
  m_env.Advance(std::chrono::hours(1));
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(Row(share, "Photos\\a.jpg", "checksum, deleted, dateAdded"), before);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + SharesDb::ShareTableName(share) + " WHERE name='new.jpg';"), "0");
  using Task = FakeSharesController::Task;
  EXPECT_EQ(m_controller.Tasks(), (std::vector<Task>{{Path("Photos/a.jpg"), ChangeEvent::kFileModified, false, 0},
                                                    {Path("Photos/new.jpg"), ChangeEvent::kFileModified, false, 0}}));
}

// A stop ends the pass between entries: the share being scanned keeps its
// rows exactly as they were, and no file hash is taken for gone because
// the pass did not get to confirm it.
TEST_F(SharesScanTest, AStoppedRescanLeavesTheShareItWasScanningAsItWas) {
  const std::string alpha = Share("Alpha");
  const std::string photos = PhotosTree();
  ASSERT_TRUE(Rescan());
  Write("Alpha/first.txt", "first");
  std::filesystem::remove(Path("Photos/a.jpg"));
  std::filesystem::remove(Path("Photos/2008/old/c.jpg"));
  Write("Photos/2008/b.jpg", "changed!");
  for (int i = 0; i < 5; ++i) Write("Photos/new" + std::to_string(i) + ".jpg", "new" + std::to_string(i));
  const Lines photosBefore = Table(photos, "*");
  const std::size_t requests = m_controller.ToMeRequests().size();
  // Photos/2008 is compared to the end before the stop, new0 and new1 are hashed.
  SetHashHook([&](const std::string& path) {
    if (path == Path("Photos/new2.jpg")) Halcor::GetCurrentThread()->Stop();
  });

  EXPECT_FALSE(OnWorker([&] { return m_shares->RescanAll(false); }));
  EXPECT_EQ(Table(photos, "*"), photosBefore) << "nothing of the interrupted share is written";
  EXPECT_EQ(Row(alpha, "Alpha\\first.txt", "deleted"), std::vector<std::string>{"0"}) << "an earlier share is done";
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes WHERE deleted=1 OR updated=0;"), "0");
  EXPECT_EQ(m_controller.ToMeRequests().size(), requests);

  // An event pass afterwards judges only what it scans itself.
  SetHashHook(nullptr);
  ASSERT_TRUE(
      m_shares->QueueChangeEvent(std::make_shared<ChangeEvent>(ChangeEvent{alpha, ChangeEvent::kFolderModified, 0})));
  ASSERT_TRUE(m_shares->ProcessQueuedChanges(false));
  EXPECT_EQ(Hashes()[Path("Photos/a.jpg")], "0");

  ASSERT_TRUE(Rescan());
  EXPECT_EQ(Hashes()[Path("Photos/a.jpg")], "1");
  EXPECT_EQ(Row(photos, "Photos\\a.jpg", "deleted"), std::vector<std::string>{"1"});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + SharesDb::ShareTableName(photos) + " WHERE name LIKE 'new%';"), "5");
}

// A failed statement rolls its share's transaction back: no half-written
// share, and above all no share whose rows were all marked deleted.
TEST_F(SharesScanTest, AStatementThatFailsRollsItsShareBackAndThePassGoesOn) {
  const std::string photos = PhotosTree();
  const std::string alpha = Share("Alpha");
  ASSERT_TRUE(Rescan());
  std::filesystem::remove(Path("Photos/a.jpg"));
  Write("Photos/2008/new.jpg", "written before the failure");
  Write("Photos/zeta/poison.txt", "refused");
  Write("Alpha/fine.txt", "fine");
  ASSERT_EQ(Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + SharesDb::ShareTableName(photos) +
                 " WHEN NEW.name='poison.txt' BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            SQLITE_OK);
  const Lines before = Table(photos, "*");
  LogCapture log;
  EXPECT_TRUE(Rescan());
  EXPECT_EQ(Table(photos, "*"), before);
  EXPECT_EQ(Row(alpha, "Alpha\\fine.txt", "deleted"), std::vector<std::string>{"0"});
  EXPECT_EQ(log.Count("SHARES: The changes found in " + photos + " could not be stored; its rows stay as they were"),
            1);
}

TEST_F(SharesScanTest, AShareWhoseFolderCannotBeReadKeepsItsRows) {
  const std::string share = PhotosTree();
  ASSERT_TRUE(Rescan());
  const Lines before = Table(share, "*");
  std::filesystem::rename(share, m_dir.path() + "/unmounted");
  LogCapture log;
  EXPECT_TRUE(Rescan());
  EXPECT_EQ(Table(share, "*"), before);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes WHERE deleted=1;"), "0");
  EXPECT_EQ(log.Count("SHARES: The shared folder " + share + " cannot be read; its rows stay as they were"), 1);
}

// A first scan killed late keeps the checksums it made, written in batches
// as it went: the next start hashes only the files the first had not reached.
TEST_F(SharesScanTest, AFirstScanKilledLateHashesOnlyWhatItHadNotReachedAtTheNextStart) {
  // Two batches of checksums (5,000 files each) are written before the kill.
  constexpr int kFiles = 12000;
  constexpr int kKilledAt = 11000;
  std::map<std::string, std::int64_t> sizes;
  for (int i = 0; i < kFiles; ++i) {
    const std::string bytes(static_cast<std::size_t>(1 + i % 97), static_cast<char>('a' + i % 26));
    sizes[Write("Big/d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".bin", bytes + std::to_string(i))] =
        static_cast<std::int64_t>(bytes.size() + std::to_string(i).size());
  }
  Share("Big");
  // What the file holds when the kill comes is all that outlives it.
  std::atomic<int> seen{0};
  std::vector<std::string> written;
  SetHashHook([&](const std::string&) {
    if (++seen != kKilledAt) return;
    written = Column("SELECT path FROM FileHashes;");
    Halcor::GetCurrentThread()->Stop();
  });
  EXPECT_FALSE(OnWorker([&] { return m_shares->RescanAll(false); }));
  SetHashHook(nullptr);
  // The stopped pass wrote more at its end; a killed one could not have.
  const std::set<std::string> kept(written.begin(), written.end());
  for (const std::string& path : Column("SELECT path FROM FileHashes;")) {
    if (!kept.count(path)) ASSERT_EQ(Exec("DELETE FROM FileHashes WHERE path='" + path + "';"), SQLITE_OK);
  }
  EXPECT_GE(kept.size(), 10000u) << "no more than the last batch is lost";
  TakeHashed();

  ASSERT_TRUE(Rescan());
  const std::vector<std::string> hashed = TakeHashed();
  std::set<std::string> expected;
  std::int64_t expectedBytes = 0;
  for (const auto& [path, size] : sizes) {
    if (kept.count(path)) continue;
    expected.insert(path);
    expectedBytes += size;
  }
  std::int64_t hashedBytes = 0;
  for (const std::string& path : hashed) hashedBytes += sizes[path];
  EXPECT_EQ(std::set<std::string>(hashed.begin(), hashed.end()), expected);
  EXPECT_EQ(hashed.size(), expected.size()) << "each once";
  EXPECT_EQ(hashedBytes, expectedBytes);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes WHERE deleted=0;"), std::to_string(kFiles));
}

// The helpers hash ahead of the walk, but a file written meanwhile is still
// found out and tried again, while the files around it are indexed.
TEST_F(SharesScanTest, AFileWrittenWhileAFirstScanHashesItIsRetried) {
  Write("Docs/a.txt", "aaaa");
  const std::string growing = Write("Docs/download.bin", "first part");
  Write("Docs/z.txt", "zz");
  const std::string share = Share("Docs");
  SetHashHook([&](const std::string& path) {
    if (path == growing) WriteFileBytes(growing, "first part, second part");
  });
  ASSERT_TRUE(Rescan());
  EXPECT_EQ(Table(share, "path, checksum"),
            (Lines{{"Docs\\a.txt", Md5Hex("aaaa")}, {"Docs\\z.txt", Md5Hex("zz")}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes WHERE path='" + growing + "';"), "0");
  using Task = FakeSharesController::Task;
  EXPECT_EQ(m_controller.Tasks(), (std::vector<Task>{{growing, ChangeEvent::kFileModified, false, 0}}));
}

// Either pass writes through a larger page cache on its connection, and
// gives the connection its own size back at its end.
TEST_F(SharesScanTest, APassWritesThroughALargerPageCacheAndGivesItsOwnSizeBack) {
  const auto cacheSize = [this] {
    DbReadLock lock(m_db);
    SqlStatement read(lock.Connection(), "PRAGMA cache_size;");
    return read.Step() == SQLITE_ROW ? read.Int64(0) : std::int64_t{0};
  };
  Write("Docs/a.txt", "aaaa");
  const std::string later = Path("Docs/b.txt");
  Share("Docs");
  const struct {
    const char* pass;
    std::function<bool()> run;
  } passes[] = {
      {"a rescan", [&] { return m_shares->RescanAll(false); }},
      {"an update pass",
       [&] {
         Write("Docs/b.txt", "bb");
         m_shares->QueueChangeEvent(std::make_shared<ChangeEvent>(ChangeEvent{later, ChangeEvent::kFileAdded, 0}));
         return m_shares->ProcessQueuedChanges(false);
       }},
  };
  ASSERT_EQ(Exec("PRAGMA cache_size=-1234;"), SQLITE_OK);
  for (const auto& pass : passes) {
    // One file: the walk hashes it on this thread, through this thread's connection.
    std::int64_t during = 0;
    SetHashHook([&](const std::string&) { during = cacheSize(); });
    EXPECT_TRUE(pass.run()) << pass.pass;
    SetHashHook(nullptr);
    EXPECT_EQ(during, -32 * 1024) << pass.pass;  // 32 MiB
    EXPECT_EQ(cacheSize(), -1234) << pass.pass;
  }
  EXPECT_EQ(TakeHashed().size(), 2u);
}

}  // namespace
