// Change events over real folders: what each kind does to the share tables
// and FileHashes, which shares an event reaches, retries of files that
// cannot be read, a stopped pass, and the purge of old deleted rows.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Checksum.h"
#include "settings/UserSettingsKeys.h"
#include "tests/shares/ScanFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using Lines = std::vector<std::vector<std::string>>;

// Tests change the disk, queue the events a watcher would report for it and run a pass. The
// tables, the keys from TakeChanged and the tasks at the fake controller then show what the pass
// did. Later moves the clock between steps, so that dateAdded tells the rows a pass made from
// those of the first scan.
class SharesChangesTest : public ScanFixture {
 protected:
  // Photos/a.jpg, Photos/2008/b.jpg, Photos/2008/old/c.jpg, scanned.
  std::string ScannedPhotos() {
    // The files have 4, 8 and 2 bytes: the share starts with 3 files and 14 bytes, Photos\2008
    // with 2 files and 10. The sums expected in the tests build on these.
    Write("Photos/a.jpg", "aaaa");
    Write("Photos/2008/b.jpg", "bbbbbbbb");
    Write("Photos/2008/old/c.jpg", "cc");
    const std::string share = Share("Photos");
    EXPECT_TRUE(m_shares->RescanAll(false));
    // Drops what the scan itself reported, so a test sees just what its own events cause. The hash
    // count and the requests for the download folder are not reset and still include the scan.
    TakeChanged();
    m_controller.ClearTasks();
    return share;
  }
  static std::shared_ptr<ChangeEvent> Event(const std::string& path, int kind, int attempt = 0) {
    return std::make_shared<ChangeEvent>(ChangeEvent{path, kind, attempt});
  }
  // Queues the events and runs one update pass.
  bool Apply(const std::vector<std::shared_ptr<ChangeEvent>>& events) {
    for (const auto& event : events) m_shares->QueueChangeEvent(event);
    return m_shares->ProcessQueuedChanges(false);
  }
  void Later() { m_env.Advance(std::chrono::hours(1)); }
  void Contact(const std::string& userid, std::vector<std::string> groups) {
    ContactInfo info;
    info.userid = userid;
    info.nick = userid;
    info.status = KyContactList::kOnline;
    info.uuid = "uuid-" + userid;
    info.groups = std::move(groups);
    ASSERT_TRUE(m_contacts->UpdateContact(info));
  }
};

TEST_F(SharesChangesTest, FileEventsAddChangeAndRemoveRows) {
  const std::string share = ScannedPhotos();
  const std::string first = Now();

  Later();
  Write("Photos/2008/new.jpg", "new!");
  ASSERT_TRUE(Apply({Event(Path("Photos/2008/new.jpg"), ChangeEvent::kFileAdded)}));
  const std::string added = Now();
  EXPECT_EQ(Row(share, "Photos\\2008\\new.jpg", "name, type, size, checksum, deleted, dateAdded"),
            (std::vector<std::string>{"new.jpg", "0", "4", Md5Hex("new!"), "0", added}));
  // The folder held b.jpg and old/c.jpg, 10 bytes. The 4 bytes of new.jpg are added to it and also
  // to the share, which goes from 14 to 18.
  EXPECT_EQ(Row(share, "Photos\\2008", "files, size"), (std::vector<std::string>{"3", "14"})) << "rolled up";
  EXPECT_EQ(Rows("SELECT files, size FROM FromMeShares;"), (Lines{{"4", "18"}}));
  EXPECT_EQ(TakeChanged(), (std::vector<HashSizeKey>{{Md5Hex("new!"), 4}}));

  Later();
  Write("Photos/a.jpg", "AAAAA");
  ASSERT_TRUE(Apply({Event(Path("Photos/a.jpg"), ChangeEvent::kFileModified)}));
  EXPECT_EQ(Row(share, "Photos\\a.jpg", "size, checksum, deleted, dateAdded"),
            (std::vector<std::string>{"5", Md5Hex("AAAAA"), "0", first}))
      << "changed, not new";
  // A change hands over two keys, the content that went and the content that came. Which one sorts
  // first depends on the checksums, so the expected list is sorted the way TakeChanged sorts.
  std::vector<HashSizeKey> swapped = {{Md5Hex("aaaa"), 4}, {Md5Hex("AAAAA"), 5}};
  std::sort(swapped.begin(), swapped.end());
  EXPECT_EQ(TakeChanged(), swapped);

  Later();
  std::filesystem::remove(Path("Photos/a.jpg"));
  ASSERT_TRUE(Apply({Event(Path("Photos/a.jpg"), ChangeEvent::kFileRemoved)}));
  // The row is marked and kept, dated with the time of the removal, so an incremental listing can
  // still report the deletion.
  EXPECT_EQ(Row(share, "Photos\\a.jpg", "deleted, modifiedTime"), (std::vector<std::string>{"1", Now()}));
  EXPECT_EQ(Hashes()[Path("Photos/a.jpg")], "1");
  // After the change the share had 19 bytes; without the 5 of a.jpg it is back at 14.
  EXPECT_EQ(Rows("SELECT files, size FROM FromMeShares;"), (Lines{{"3", "14"}}));
  EXPECT_EQ(TakeChanged(), (std::vector<HashSizeKey>{{Md5Hex("AAAAA"), 5}}));

  // Back again: the same row, new to friends.
  const std::string id = Row(share, "Photos\\a.jpg", "id")[0];
  Later();
  Write("Photos/a.jpg", "aaaa");
  ASSERT_TRUE(Apply({Event(Path("Photos/a.jpg"), ChangeEvent::kFileAdded)}));
  // The id shows that the row was revived rather than inserted again, while dateAdded moves to the
  // present so that friends see the file as new.
  EXPECT_EQ(Row(share, "Photos\\a.jpg", "id, deleted, dateAdded"), (std::vector<std::string>{id, "0", Now()}));
  EXPECT_EQ(m_controller.ToMeRequests().size(), 5u)
      << "the rescan and each pass ask for a pass over the download folder";
}

TEST_F(SharesChangesTest, AFolderRenamedOnTheDiskArrivesAsRemovedAndAdded) {
  const std::string share = ScannedPhotos();
  const std::string first = Now();
  Later();
  std::filesystem::rename(Path("Photos/2008"), Path("Photos/Summer"));
  // Nothing links the two names: the old path is one event and the new one another, and the pass
  // treats them as a deletion and a new tree. Neither event names the files below, so both have to
  // work down the whole folder.
  ASSERT_TRUE(Apply({Event(Path("Photos/2008"), ChangeEvent::kFileRemoved),
                     Event(Path("Photos/Summer"), ChangeEvent::kFileAdded)}));
  const std::string now = Now();
  // The old rows keep the date of the first scan; the new ones carry the pass's. Summer sorts
  // before a.jpg because capitals come first in byte order.
  EXPECT_EQ(Table(share, "path, deleted, dateAdded"),
            (Lines{{"Photos\\2008", "1", first},
                   {"Photos\\2008\\b.jpg", "1", first},
                   {"Photos\\2008\\old", "1", first},
                   {"Photos\\2008\\old\\c.jpg", "1", first},
                   {"Photos\\Summer", "0", now},
                   {"Photos\\Summer\\b.jpg", "0", now},
                   {"Photos\\Summer\\old", "0", now},
                   {"Photos\\Summer\\old\\c.jpg", "0", now},
                   {"Photos\\a.jpg", "0", first}}));
  EXPECT_EQ(Row(share, "Photos\\Summer", "files, folders, size"), (std::vector<std::string>{"2", "1", "10"}));
  // FileHashes holds files under their local paths and has no entries for folders, hence five rows
  // here against nine in the share's table.
  EXPECT_EQ(Hashes(), (std::map<std::string, std::string>{{Path("Photos/2008/b.jpg"), "1"},
                                                          {Path("Photos/2008/old/c.jpg"), "1"},
                                                          {Path("Photos/Summer/b.jpg"), "0"},
                                                          {Path("Photos/Summer/old/c.jpg"), "0"},
                                                          {Path("Photos/a.jpg"), "0"}}));
  EXPECT_EQ(Rows("SELECT folders, files, size FROM FromMeShares;"), (Lines{{"2", "3", "14"}}));
}

TEST_F(SharesChangesTest, AModifiedFolderIsComparedWithItsRows) {
  const std::string share = ScannedPhotos();
  Write("Photos/other.txt", "untouched");
  ASSERT_TRUE(m_shares->RescanAll(false));
  const std::string first = Now();
  // An earlier program's stopped pass left this hash unconfirmed; it is no business of this folder's.
  ASSERT_EQ(Exec("UPDATE FileHashes SET updated=0 WHERE path='" + Path("Photos/other.txt") + "';"), SQLITE_OK);
  Later();
  Write("Photos/2008/fresh.jpg", "fresh");
  std::filesystem::remove(Path("Photos/2008/b.jpg"));
  std::filesystem::remove_all(Path("Photos/2008/old"));
  Write("Photos/2008/back/x.jpg", "x");
  // One event for the folder has to reveal four changes: a new file, a removed one, a removed tree
  // and a new tree.
  ASSERT_TRUE(Apply({Event(Path("Photos/2008"), ChangeEvent::kFolderModified)}));
  const std::string now = Now();
  EXPECT_EQ(Table(share, "path, deleted, dateAdded"),
            (Lines{{"Photos\\2008", "0", first},
                   {"Photos\\2008\\b.jpg", "1", first},
                   {"Photos\\2008\\back", "0", now},
                   {"Photos\\2008\\back\\x.jpg", "0", now},
                   {"Photos\\2008\\fresh.jpg", "0", now},
                   {"Photos\\2008\\old", "1", first},
                   {"Photos\\2008\\old\\c.jpg", "1", first},
                   {"Photos\\a.jpg", "0", first},
                   {"Photos\\other.txt", "0", first}}));
  // What counts is fresh.jpg with 5 bytes and back/x.jpg with 1; the one live folder is back.
  EXPECT_EQ(Row(share, "Photos\\2008", "files, folders, size"), (std::vector<std::string>{"2", "1", "6"}));
  // other.txt keeps deleted 0 although its updated is 0. Marking hashes that the comparison did
  // not confirm must stay within the folder compared, or files elsewhere would count as removed.
  EXPECT_EQ(Hashes(), (std::map<std::string, std::string>{{Path("Photos/2008/b.jpg"), "1"},
                                                          {Path("Photos/2008/back/x.jpg"), "0"},
                                                          {Path("Photos/2008/fresh.jpg"), "0"},
                                                          {Path("Photos/2008/old/c.jpg"), "1"},
                                                          {Path("Photos/a.jpg"), "0"},
                                                          {Path("Photos/other.txt"), "0"}}));
}

// A folder shared only now is new to friends, down to its last file.
TEST_F(SharesChangesTest, ASharedFolderAddedIsWatchedAndAllOfItIsNew) {
  const std::string share = ScannedPhotos();
  Later();
  ASSERT_TRUE(Apply({Event(share, ChangeEvent::kSharedFolderAdded), Event(share, ChangeEvent::kSharedFolderAdded)}));
  // A single distinct date covers folders and files alike; one row left with the scan's date would
  // add a second value.
  EXPECT_EQ(Column("SELECT DISTINCT dateAdded FROM " + SharesDb::ShareTableName(share) + ";"),
            std::vector<std::string>{Now()});
  EXPECT_EQ(m_controller.Watches().size(), 3u) << "the rescan's and each event's";
}

TEST_F(SharesChangesTest, AnEventReachesEveryShareThatHoldsItsPathAndNoOther) {
  // The three paths test nesting and a common prefix: B lies inside A, while AB merely begins with
  // the same letter.
  const std::string outer = Share("data/A");
  const std::string inner = Share("data/A/B");
  const std::string sibling = Share("data/AB");
  Contact("bob", {"Work"});
  ASSERT_EQ(Exec("INSERT INTO Groups (groupid, userid) VALUES ('Work', 'bob');"), SQLITE_OK);
  ASSERT_TRUE(m_shares->EnableAccessToShare(outer, "Work", 0, false));
  ASSERT_EQ(Exec("UPDATE Notifications SET notify_share=0;"), SQLITE_OK);

  Write("data/A/B/f.txt", "f");
  Write("data/AB/x.txt", "x");
  ASSERT_TRUE(Apply({Event(Path("data/A/B/f.txt"), ChangeEvent::kFileAdded)}));
  EXPECT_EQ(Table(outer, "path"), (Lines{}));  // its folder B has no row yet: B's own event brings it in
  EXPECT_EQ(Table(inner, "path"), (Lines{{"B\\f.txt"}}));

  // Now the folder itself is announced: the outer share adds B together with f.txt, whose own
  // event it could not use before.
  ASSERT_TRUE(Apply({Event(Path("data/A/B"), ChangeEvent::kFileAdded)}));
  EXPECT_EQ(Table(outer, "path"), (Lines{{"A\\B"}, {"A\\B\\f.txt"}}));
  EXPECT_EQ(Notified(), std::set<std::string>{"bob"});

  ASSERT_EQ(Exec("UPDATE Notifications SET notify_share=0;"), SQLITE_OK);
  ASSERT_TRUE(Apply({Event(Path("data/AB/x.txt"), ChangeEvent::kFileAdded)}));
  EXPECT_EQ(Table(sibling, "path"), (Lines{{"AB\\x.txt"}}));
  EXPECT_EQ(Table(outer, "path"), (Lines{{"A\\B"}, {"A\\B\\f.txt"}})) << "/data/AB is not inside /data/A";
  EXPECT_TRUE(Notified().empty()) << "nobody may see /data/AB";
}

TEST_F(SharesChangesTest, EventsForEntriesThatScansSkipChangeNothing) {
  const std::string share = ScannedPhotos();
  const Lines before = Table(share, "*");
  Write("Photos/.hidden/inside.txt", "h");
  Write("Photos/.dotfile", "h");
  Write("Photos/~lock.doc", "h");
  Write("Photos/outside.txt", "o");
  std::filesystem::create_symlink("/", Path("Photos/root"));
  // The events cover names that start with a dot or a tilde, a link, a path that does not exist,
  // one outside the share, and the share's own folder reported as a file.
  ASSERT_TRUE(Apply({Event(Path("Photos/.hidden/inside.txt"), ChangeEvent::kFileAdded),
                     Event(Path("Photos/.dotfile"), ChangeEvent::kFileAdded),
                     Event(Path("Photos/~lock.doc"), ChangeEvent::kFileModified),
                     Event(Path("Photos/root"), ChangeEvent::kFileAdded),
                     Event(Path("Photos/missing.txt"), ChangeEvent::kFileAdded),
                     Event(m_disk + "/outside.txt", ChangeEvent::kFileAdded),
                     Event(Path("Photos"), ChangeEvent::kFileModified)}));
  EXPECT_EQ(Table(share, "*"), before);
  // The three hashes are those of the first scan, so the pass must turn these entries away before
  // reading them. The link to / shows what is at stake: following it would bring the whole disk
  // into the share.
  EXPECT_EQ(m_hashCount.load(), 3);
}

// The retry of a file that cannot be read: from an event with the next
// attempt number, until the attempt reaches 240.
TEST_F(SharesChangesTest, AFileThatCannotBeReadIsRetriedUntilTheAttemptReaches240) {
  ScannedPhotos();
  Write("Photos/locked.txt", "locked");
  SetUnreadable(Path("Photos/locked.txt"));
  using Task = FakeSharesController::Task;
  // The retry comes back as kFileModified, although the event was kFileAdded, with the attempt
  // raised by one: 239 still asks for attempt 240, and 240 asks for nothing more.
  const std::pair<int, std::vector<Task>> cases[] = {
      {0, {{Path("Photos/locked.txt"), ChangeEvent::kFileModified, false, 1}}},
      {17, {{Path("Photos/locked.txt"), ChangeEvent::kFileModified, false, 18}}},
      {239, {{Path("Photos/locked.txt"), ChangeEvent::kFileModified, false, 240}}},
      {240, {}},
  };
  for (const auto& [attempt, tasks] : cases) {
    m_controller.ClearTasks();
    LogCapture log;
    ASSERT_TRUE(Apply({Event(Path("Photos/locked.txt"), ChangeEvent::kFileAdded, attempt)}));
    EXPECT_EQ(m_controller.Tasks(), tasks) << attempt;
    // Giving up is logged once, in the one case that leaves no task behind.
    EXPECT_EQ(log.Count("SHARES: Gave up on " + Path("Photos/locked.txt")), tasks.empty() ? 1 : 0) << attempt;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes WHERE path='" + Path("Photos/locked.txt") + "';"), "0");
}

// On Linux nothing keeps a writer out: a file whose size or time moves
// while it is hashed is being written and is treated as one that cannot be read.
TEST_F(SharesChangesTest, AFileWrittenWhileItIsHashedIsRetried) {
  const std::string share = ScannedPhotos();
  const std::string growing = Write("Photos/download.bin", "first part");
  // The hook runs before the bytes are hashed but after the pass has noted the file's size and
  // time: 10 bytes become 23.
  SetHashHook([&](const std::string& path) {
    if (path == growing) WriteFileBytes(growing, "first part, second part");
  });
  ASSERT_TRUE(Apply({Event(growing, ChangeEvent::kFileAdded)}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + SharesDb::ShareTableName(share) + " WHERE name='download.bin';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes WHERE path='" + growing + "';"), "0");
  using Task = FakeSharesController::Task;
  EXPECT_EQ(m_controller.Tasks(), (std::vector<Task>{{growing, ChangeEvent::kFileModified, false, 1}}));

  // Once it stays as it is, it is indexed.
  SetHashHook(nullptr);
  ASSERT_TRUE(Apply({Event(growing, ChangeEvent::kFileModified, 1)}));
  EXPECT_EQ(Row(share, "Photos\\download.bin", "checksum"),
            std::vector<std::string>{Md5Hex("first part, second part")});

  // The same through the hash update alone: what the caller saw before the write no longer holds.
  FileHashRow stale{growing, "", 10, TimeNs(growing) - 1};
  // Both the size of 10 and the time, set one nanosecond off, disagree with the file. The call
  // must fail and leave the checksum empty, so that no hash is kept for content other than what
  // the caller saw.
  EXPECT_EQ(m_shares->UpdateFileHash(stale), kChecksumFailed);
  EXPECT_EQ(stale.checksum, "");
}

// A stopped pass puts back every event it had not applied, before those
// queued meanwhile; a path queued again meanwhile keeps the newer event.
TEST_F(SharesChangesTest, AStoppedPassPutsItsEventsBack) {
  const std::string share = ScannedPhotos();
  for (const char* name : {"one.jpg", "two.jpg", "three.jpg"}) Write(std::string("Photos/") + name, name);
  std::filesystem::remove(Path("Photos/a.jpg"));
  m_shares->QueueChangeEvent(Event(Path("Photos/one.jpg"), ChangeEvent::kFileAdded));
  m_shares->QueueChangeEvent(Event(Path("Photos/two.jpg"), ChangeEvent::kFileAdded));
  m_shares->QueueChangeEvent(Event(Path("Photos/three.jpg"), ChangeEvent::kFileAdded));
  m_shares->QueueChangeEvent(Event(Path("Photos/a.jpg"), ChangeEvent::kFileRemoved));
  // Stops the pass inside the second of its four events. By then one.jpg is done and two.jpg is
  // about to be hashed, while three.jpg and the removal have not begun.
  SetHashHook([&](const std::string& path) {
    if (path != Path("Photos/two.jpg")) return;
    // Meanwhile the watcher reports more.
    m_shares->QueueChangeEvent(Event(Path("Photos/three.jpg"), ChangeEvent::kFileModified));
    m_shares->QueueChangeEvent(Event(Path("Photos/late.jpg"), ChangeEvent::kFileAdded));
    Halcor::GetCurrentThread()->Stop();
  });
  // Runs on a worker because the hook stops the thread it is called on, and the pass is what has
  // to notice it.
  EXPECT_FALSE(OnWorker([&] { return m_shares->ProcessQueuedChanges(false); }));
  EXPECT_EQ(Row(share, "Photos\\one.jpg", "deleted"), std::vector<std::string>{"0"}) << "applied before the stop";
  EXPECT_EQ(
      Query("SELECT COUNT(*) FROM " + SharesDb::ShareTableName(share) + " WHERE name IN ('two.jpg', 'three.jpg');"),
      "0");
  // The removal was queued last and had not been applied when the pass stopped; it waits in the
  // queue with the others.
  EXPECT_EQ(Row(share, "Photos\\a.jpg", "deleted"), std::vector<std::string>{"0"}) << "nothing is marked deleted";

  // two and three (put back; three merged with its newer event), a.jpg, late.
  EXPECT_EQ(m_shares->QueuedChangeCount(), 4u);
  SetHashHook(nullptr);
  // With the hook gone the queue is worked off to its end. That includes late.jpg, whose event is
  // used up although no such file is on the disk.
  ASSERT_TRUE(m_shares->ProcessQueuedChanges(false));
  EXPECT_EQ(Row(share, "Photos\\two.jpg", "deleted"), std::vector<std::string>{"0"});
  EXPECT_EQ(Row(share, "Photos\\three.jpg", "deleted"), std::vector<std::string>{"0"});
  EXPECT_EQ(Row(share, "Photos\\a.jpg", "deleted"), std::vector<std::string>{"1"});
  EXPECT_EQ(m_shares->QueuedChangeCount(), 0u);
}

// Rows deleted long ago go; valid_browse, the oldest time from which
// deletions are still known, moves up to five days back and never backwards.
TEST_F(SharesChangesTest, PurgeKeepsFiveDaysOfDeletionsAndNeverMovesValidBrowseBack) {
  const std::string share = ScannedPhotos();
  const std::string removed = Share("Removed");
  ASSERT_TRUE(m_shares->RemoveShare(removed, false));
  const std::int64_t now = m_env.UnixTime();
  const std::int64_t day = 86400;
  const std::string table = SharesDb::ShareTableName(share);
  // In both tables a.jpg gets a deletion six days old and b.jpg one a day old, so one lies on each
  // side of the five-day cut. The removed share is dated six days back as well.
  ASSERT_EQ(Exec("UPDATE " + table + " SET deleted=1, modifiedTime=" + std::to_string(now - 6 * day) +
                 " WHERE name='a.jpg'; UPDATE " + table + " SET deleted=1, modifiedTime=" +
                 std::to_string(now - 1 * day) + " WHERE name='b.jpg'; UPDATE FileHashes SET deleted=1, dateDeleted=" +
                 std::to_string(now - 6 * day) + " WHERE path LIKE '%a.jpg'; UPDATE FileHashes SET deleted=1, "
                 "dateDeleted=" + std::to_string(now - 1 * day) + " WHERE path LIKE '%b.jpg'; UPDATE FromMeShares SET "
                 "modifiedTime=" + std::to_string(now - 6 * day) + " WHERE path='" + removed + "';"),
            SQLITE_OK);

  // An old valid_browse moves up to the cut, five days back.
  ASSERT_TRUE(m_store->SetValidBrowse(now - 10 * day));
  ASSERT_TRUE(m_shares->PurgeDeletedRows());
  EXPECT_EQ(m_store->GetValidBrowse(), now - 5 * day);
  // b.jpg stays although it is deleted: a friend who last browsed two days ago still has to learn
  // of it.
  EXPECT_EQ(Column("SELECT name FROM " + table + " ORDER BY name;"),
            (std::vector<std::string>{"2008", "b.jpg", "c.jpg", "old"}));
  EXPECT_EQ(Hashes().count(Path("Photos/a.jpg")), 0u);
  EXPECT_EQ(Hashes()[Path("Photos/2008/b.jpg")], "1");
  // A removed share ages like a deleted row and goes once its removal lies before the cut.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMeShares WHERE path='" + removed + "';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='" + removed + "';"), "0");

  // One later than the cut stays where it is.
  ASSERT_TRUE(m_store->SetValidBrowse(now - 2 * day));
  // Three days old, this deletion lies within the five days but before valid_browse. It goes
  // because the later of the two times is the limit, here two days back rather than five.
  ASSERT_EQ(Exec("UPDATE " + table + " SET modifiedTime=" + std::to_string(now - 3 * day) + " WHERE name='b.jpg';"),
            SQLITE_OK);
  ASSERT_TRUE(m_shares->PurgeDeletedRows());
  EXPECT_EQ(m_store->GetValidBrowse(), now - 2 * day);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + table + " WHERE name='b.jpg';"), "0")
      << "deleted before valid_browse: no friend's listing needs it";
}

}  // namespace
