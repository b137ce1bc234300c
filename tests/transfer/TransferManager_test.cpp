/*
 * Runs the transfer manager with its own queue and history and a database underneath, while a
 * recording mediator stands in for the client. Tests set what the mediator answers (nicks, running
 * transfers, listings, last browse time), call the manager, then compare the queue, the history
 * rows, the files on disk and what the mediator recorded. The history table refers to the
 * manager's queue and history, so the database must be closed while the manager still exists. Time
 * comes from the fixture's environment and moves only when a test advances it, which is how the
 * save tests tell a due save from an early one.
 */
#include "transfer/TransferManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferMediator.h"

namespace {

// What the client would do, recorded; partial files lie in a folder per nick.
class FakeMediator : public TransferMediator {
 public:
  // The pointer is borrowed: the fixture's constructor takes it and then hands the table itself to
  // the database.
  TransferHistoryDb* OpenHistoryDb() override { return table; }
  bool IsSignedIn() override { return signedIn; }
  void WakeTransfers() override { ++wakes; }
  // Only the user is looked up and the key's kind is ignored, so one name in the set makes all of
  // that friend's downloads look connected.
  bool IsTransferRunning(const TransferQueueKey& key) override { return running.contains(key.user); }
  // The pair must match exactly; the any-upload kind is no wildcard here, so a test has to insert
  // the very kind the manager asks for.
  bool IsUploadRunning(const std::string& user, int kind) override { return uploads.contains({user, kind}); }
  // The folder and the option are ignored. The listing is appended to what the caller passes in,
  // and a friend without one fails with the text untouched.
  bool ListFriendFolder(const std::string& user, const std::string& folder, int option,
                        std::string& out) override {
    const auto found = listings.find(user);
    if (found == listings.end()) return false;
    out += found->second;
    return true;
  }
  std::string PartialFilePath(const std::string& user, const std::string& tempName) override {
    const auto nick = nicks.find(user);
    // A friend without a nick gets an empty path, which the manager must take as having no partial
    // file at all.
    return nick == nicks.end() ? "" : downloads + "/" + nick->second + "/" + tempName;
  }
  std::string DownloadFolder() override { return downloads; }
  void MarkDownloaded(const std::string& user, const std::string& name) override {
    marked.push_back(user + ":" + name);
  }
  // One time serves all friends, so a test can only vary it between calls.
  std::int64_t LastBrowseTime(const std::string& user) override { return lastBrowse; }
  void BrowseAgain(const std::string& user) override { browsed.push_back(user); }
  void CountFileTransferred(bool upload, int way) override {
    // Joins direction and way into one word, so that an upload counted with way 3 reads "up3".
    counted.push_back((upload ? "up" : "down") + std::to_string(way));
  }
  void CountPhotoViewed() override { ++photos; }
  void ShowTransferPopup(bool upload, const std::string& user, const std::string& name) override {
    popups.push_back(std::string(upload ? "upload " : "download ") + user + ":" + name);
  }

  TransferHistoryDb* table = nullptr;
  bool signedIn = true;
  int wakes = 0;
  std::set<std::string> running;
  std::set<std::pair<std::string, int>> uploads;
  std::map<std::string, std::string> listings;
  std::map<std::string, std::string> nicks;
  std::string downloads;
  std::vector<std::string> marked;
  std::int64_t lastBrowse = -1;
  std::vector<std::string> browsed;
  std::vector<std::string> counted;
  int photos = 0;
  std::vector<std::string> popups;
};

class TransferManagerTest : public UserDatabaseFixture {
 protected:
  // The table is built over the manager's queue and history and installed before Init, so that the
  // opened database already has a place to load them from and save them to.
  TransferManagerTest() {
    auto table = std::make_unique<TransferHistoryDb>(m_manager.Queue(), m_manager.History());
    // Must come before the move below, which leaves the local pointer null.
    m_mediator.table = table.get();
    EXPECT_TRUE(m_db.InstallTable(std::move(table)));
    EXPECT_TRUE(Init());
    m_mediator.downloads = m_dir.path() + "/downloads";
  }
  // The database writes the queue when it closes: before the manager goes.
  ~TransferManagerTest() override { m_db.Close(); }

  static TransferQueueKey Files(const std::string& user) { return TransferQueueKey{user, kTransferKindFile}; }
  // Queues a file of 100 bytes, so received 40 is an unfinished download and 100 a complete one.
  // The assertion ends only this helper, not the test that called it.
  void Queue(const std::string& user, const std::string& name, int active = 1, std::int64_t received = 0) {
    TransferQueueEntry entry(name, 100, 0);
    entry.active = active;
    entry.received = received;
    ASSERT_TRUE(m_manager.QueueDownload(user, entry, false, false));
    // A paused entry also needs an inactive history row, because the tests check both sides and
    // expect them to agree.
    if (active == 0) m_manager.History().Set(0, name, user, received, 100, kTransferInactive, 0, true);
  }
  // name:active:inProgress of the user's file entries.
  std::string Shape(const std::string& user = "bob") {
    std::string shape;
    for (const TransferQueueEntry& entry : m_manager.Queue().Entries(Files(user))) {
      shape += entry.name + ":" + std::to_string(entry.active) + ":" + std::to_string(entry.in_progress) + " ";
    }
    return shape;
  }
  // Returns -1 when there is no row. The direction is 0 or 1 in the rows but 1 or 2 in this
  // lookup, hence the translation: up 1 asks for 2, anything else for 1.
  int Status(const std::string& name, const std::string& user = "bob", int up = 0) {
    TransferHistoryRow row;
    return m_manager.FindTransferHistoryEntry(up == 1 ? 2 : 1, name, user, row) ? row.status : -1;
  }
  // Writes the 7 bytes "partial", a length the load test relies on. A slash in the name makes a
  // subfolder; a backslash is, on POSIX systems, just a character of the file name, so
  // "Music\a.mp3.!qv" lies directly in the nick's folder.
  std::string PartialFile(const std::string& nick, const std::string& name) {
    const std::string path = m_mediator.downloads + "/" + nick + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(WriteFileBytes(path, "partial"));
    return path;
  }

  FakeMediator m_mediator;
  // Declared after the mediator because it is constructed from it; members are destroyed in
  // reverse order, so the manager also goes first.
  TransferManager m_manager{m_mediator};
};

TEST_F(TransferManagerTest, QueueingChoosesTheKindByTheNameAndWakesTheScheduler) {
  // Without a user the download is refused before the scheduler is woken.
  EXPECT_FALSE(m_manager.QueueDownload("", TransferQueueEntry("a", 1, 0), false, false));
  EXPECT_EQ(m_mediator.wakes, 0);
  TransferQueueEntry running("a.txt", 1, 0);
  // The caller's flag must not survive queueing, or the entry would look as if a thread were
  // already moving it.
  running.in_progress = 1;
  EXPECT_TRUE(m_manager.QueueDownload("bob", running, false, false));
  EXPECT_EQ(Shape(), "a.txt:1:0 ") << "a queued entry is not in progress";
  EXPECT_TRUE(m_manager.QueueAlbumItem("bob", "Trip", "p1.jpg", 9, 0, true));
  // The same item again still succeeds and wakes the scheduler, but adds no second entry and
  // counts no second photo. That makes three wakes: one for a.txt and one for each album call.
  EXPECT_TRUE(m_manager.QueueAlbumItem("bob", "Trip", "p1.jpg", 9, 0, true));
  const auto album = m_manager.Queue().Entries(TransferQueueKey{"bob", kTransferKindAlbumItem});
  ASSERT_EQ(album.size(), 1u);
  // The album follows "::A", the item follows "::N", and the final true of the call adds "::TH".
  EXPECT_EQ(album[0].name, "::ATrip::Np1.jpg::TH");
  EXPECT_EQ(album[0].temp_name, "") << "an album item has no partial file";
  EXPECT_EQ(m_mediator.photos, 1) << "counted once, when it was new";
  EXPECT_EQ(m_mediator.wakes, 3);
  EXPECT_TRUE(m_manager.HasQueuedTransfers());
}

TEST_F(TransferManagerTest, AFolderOfTheFriendsListingIsQueuedFileByFile) {
  m_mediator.listings["bob"] =
      "<response last_browse=\"1\"><file fid=\"Live\" name=\"Live\" size=\"3\" >\n"
      "<file name=\"a.mp3\" size=\"1\" hash=\"x\" status=\"0\" />\n</file>\n"
      "<file name=\"b.mp3\" size=\"2\" hash=\"x\" status=\"0\" />\n</response>";
  // Both start at -1, so a count the call failed to write would show.
  int count = -1;
  int folders = -1;
  EXPECT_TRUE(m_manager.QueueFilesFromXml("bob", "Music", 0, count, folders));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(folders, 1);
  // The requested folder leads each path and nested folders are added with backslashes. The first
  // file sits inside Live and becomes Music\Live\a.mp3; the second follows the closing tag and is
  // back at Music\b.mp3.
  EXPECT_EQ(Shape(), "Music\\Live\\a.mp3:1:0 Music\\b.mp3:1:0 ");
  // A failed listing must also reset the count, which still holds 2 from the call before.
  EXPECT_FALSE(m_manager.QueueFilesFromXml("carol", "", 0, count, folders));
  EXPECT_EQ(count, 0);
}

TEST_F(TransferManagerTest, PauseResumeAndRemoveActOnMatchingEntries) {
  struct Case {
    const char* what;
    TransferAction action;
    const char* pattern;
    bool matchAll;
    std::string shape;  // bob's entries afterwards
    int statusOfA;      // Music\a's history status afterwards
  };
  // Each case starts from Music\a active, Music\b paused and Other\c active. Pausing "Music" with
  // matchAll turns a from 1 to 0, leaves b at 0 and does not reach Other\c; an empty pattern with
  // matchAll reaches all of the friend's entries. Without matchAll the name must be equal, letter
  // case included.
  const Case cases[] = {
      {"pause one by its exact name", TransferAction::kPause, "Music\\a", false,
       "Music\\a:0:0 Music\\b:0:0 Other\\c:1:0 ", kTransferInactive},
      {"a name in other letters is another file", TransferAction::kPause, "music\\a", false,
       "Music\\a:1:0 Music\\b:0:0 Other\\c:1:0 ", kTransferQueued},
      {"pause a folder", TransferAction::kPause, "Music", true, "Music\\a:0:0 Music\\b:0:0 Other\\c:1:0 ",
       kTransferInactive},
      {"resume one", TransferAction::kResume, "Music\\b", false, "Music\\a:1:0 Music\\b:1:0 Other\\c:1:0 ",
       kTransferQueued},
      {"resume all", TransferAction::kResume, "", true, "Music\\a:1:0 Music\\b:1:0 Other\\c:1:0 ", kTransferQueued},
      {"remove one", TransferAction::kRemove, "Music\\a", false, "Music\\b:0:0 Other\\c:1:0 ", -1},
      {"remove all", TransferAction::kRemove, "", true, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both are emptied, since a history row left by the case before could satisfy the status check
    // by itself.
    m_manager.Queue().Clear();
    m_manager.History().Clear();
    Queue("bob", "Music\\a");
    Queue("bob", "Music\\b", 0);
    Queue("bob", "Other\\c");
    // The same file name under another friend shows that the user is part of the match.
    Queue("carol", "Music\\a");
    m_manager.ControlTransfer("bob", c.pattern, 0, c.action, c.matchAll);
    EXPECT_EQ(Shape(), c.shape);
    EXPECT_EQ(Status("Music\\a"), c.statusOfA);
    EXPECT_EQ(Shape("carol"), "Music\\a:1:0 ") << "another friend's entries stay";
    EXPECT_EQ(Status("Music\\a", "carol"), kTransferQueued);
  }
  EXPECT_EQ(m_manager.Actions().PendingCount(), 0u) << "no transfer runs: nothing is posted";
}

// A transfer a thread is moving learns of the request through an action of
// its own; the entry itself is the thread's to change.
// The user's choice reaches the entry at once, also while a thread moves it
// (the thread reads it when its friend has answered); the thread hears of it
// between chunks through an action.
TEST_F(TransferManagerTest, ARunningTransferChangesAtOnceAndIsToldThroughAnAction) {
  m_mediator.nicks["bob"] = "Bob";
  Queue("bob", "a.txt");
  Queue("bob", "b.txt");
  const std::string partial = PartialFile("Bob", "a.txt.!qv");
  // Active, in progress and 50 bytes received: the state of an entry a thread has taken.
  ASSERT_TRUE(m_manager.Queue().UpdateEntry(Files("bob"), "a.txt", 1, 1, 50));
  // This makes bob's key busy for both files, yet only a.txt counts as running, because b.txt is
  // not in progress. A request is posted only when both hold; c.txt further down has the opposite
  // half, in progress without a connection.
  m_mediator.running.insert("bob");
  LogCapture log;
  m_manager.ControlTransfer("bob", "a.txt", 0, TransferAction::kPause, false);
  m_manager.ControlTransfer("bob", "b.txt", 0, TransferAction::kPause, false);
  EXPECT_EQ(Shape(), "a.txt:0:1 b.txt:0:0 ") << "the thread keeps its entry in progress until it stops";
  EXPECT_EQ(Status("a.txt"), kTransferInactive);
  EXPECT_EQ(log.Count("Pausing file a.txt from user bob is in progress"), 1);
  EXPECT_EQ(log.Count("Pausing file b.txt outside thread from user bob"), 1);
  // Taking a request also removes it, so the count of zero that follows shows that b.txt posted
  // none.
  ASSERT_TRUE(m_manager.Actions().Take("bob", 0, "a.txt"));
  EXPECT_EQ(m_manager.Actions().PendingCount(), 0u) << "only the running one is posted";
  m_manager.ControlTransfer("bob", "a.txt", 0, TransferAction::kResume, false);
  EXPECT_EQ(Shape(), "a.txt:1:1 b.txt:0:0 ");

  m_manager.ControlTransfer("bob", "a.txt", 0, TransferAction::kRemove, false);
  EXPECT_EQ(Shape(), "b.txt:0:0 ");
  EXPECT_EQ(Status("a.txt"), -1) << "its history goes at once";
  EXPECT_TRUE(std::filesystem::exists(partial)) << "the thread is writing it";
  // The removal is what the thread gets, not the resume asked for just before it, and no request
  // is left over when the count is checked again below.
  EXPECT_EQ(m_manager.Actions().Take("bob", 0, "a.txt")->action, TransferAction::kRemove);
  // The thread finds its entry gone and deletes the partial file.
  TransferQueueEntry own("a.txt", 100, 0);
  // The thread works from its own copy of the entry. With 50 of 100 bytes that copy is unfinished,
  // so its partial file may be deleted.
  own.received = 50;
  // False because the user's removal already took the entry from the queue; the partial file is
  // deleted all the same, now that the thread has stopped writing it.
  EXPECT_FALSE(m_manager.RemoveOwnQueueEntry(Files("bob"), own));
  EXPECT_FALSE(std::filesystem::exists(partial));

  // In progress on a key with no connection: nothing runs it, so its partial file goes with it.
  Queue("bob", "c.txt");
  const std::string stale = PartialFile("Bob", "c.txt.!qv");
  ASSERT_TRUE(m_manager.Queue().UpdateEntry(Files("bob"), "c.txt", 1, 1, 50));
  m_mediator.running.clear();
  m_manager.ControlTransfer("bob", "c.txt", 0, TransferAction::kRemove, false);
  EXPECT_EQ(Shape(), "b.txt:0:0 ");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_EQ(m_manager.Actions().PendingCount(), 0u);

  // An upload: its history row goes; an action only when one runs.
  m_manager.History().Set(1, "up.txt", "carol", 1, 9, kTransferTransferring, 5, true);
  // A second upload to the same friend, there to show that requests for up.txt leave its row
  // alone.
  m_manager.History().Set(1, "web.txt", "carol", 1, 9, kTransferTransferring, 5, true);
  // Must use the any-upload kind, the one the manager asks about and also puts into the posted
  // action.
  m_mediator.uploads.insert({"carol", kTransferKindAnyUpload});
  m_manager.ControlTransfer("carol", "up.txt", 1, TransferAction::kRemove, false);
  const auto upload = m_manager.Actions().Take("carol", 1, "up.txt");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->kind, kTransferKindAnyUpload);
  m_manager.ControlTransfer("carol", "up.txt", 1, TransferAction::kPause, false);
  EXPECT_EQ(Status("web.txt", "carol", 1), kTransferTransferring) << "uploads are only removed";
}

TEST_F(TransferManagerTest, PauseAllAndResumeAllReachEveryFriend) {
  Queue("bob", "a");
  Queue("carol", "b");
  // Already paused before the pause of all. Resuming all does not remember that, so c ends active
  // like the others.
  Queue("carol", "c", 0);
  m_manager.ControlAllTransfers(TransferAction::kPause);
  EXPECT_EQ(Shape("bob") + Shape("carol"), "a:0:0 b:0:0 c:0:0 ");
  m_manager.ControlAllTransfers(TransferAction::kResume);
  EXPECT_EQ(Shape("bob") + Shape("carol"), "a:1:0 b:1:0 c:1:0 ");
  m_manager.ControlAllTransfers(TransferAction::kRemove);
  EXPECT_FALSE(m_manager.HasQueuedTransfers());
}

TEST_F(TransferManagerTest, ClearingACategoryRemovesItsRowsAndTheirEntries) {
  struct Case {
    int category;
    std::set<std::string> left;
  };
  // Failed and paused clear the same three rows, those with status 0, 10 and 18. Completed takes
  // only status 2, and pending takes the running row with status 1 but leaves the queued one with
  // status 3.
  const Case cases[] = {
      {TransferManager::kCategoryFailed, {"done", "queued", "running"}},
      {TransferManager::kCategoryPaused, {"done", "queued", "running"}},
      {TransferManager::kCategoryCompleted, {"paused", "queued", "refused", "named", "running"}},
      {TransferManager::kCategoryPending, {"done", "paused", "queued", "refused", "named"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    m_manager.Queue().Clear();
    m_manager.History().Clear();
    for (const auto& [name, status] : std::map<std::string, int>{{"done", 2}, {"paused", 0}, {"queued", 3},
                                                                 {"refused", 10}, {"named", 18},
                                                                 {"running", 1}}) {
      Queue("bob", name);
      // Overwrites only the history status; the queue entries all stay active. The category is
      // therefore decided by the row, and the entry has to follow it out of the queue.
      m_manager.History().Set(0, name, "bob", 0, 100, status, 0, true);
    }
    m_manager.History().Set(1, "up", "bob", 0, 1, 2, 0, true);
    m_manager.RemoveTransfersByCategory(c.category, 0);
    std::set<std::string> left;
    for (const TransferHistoryRow& row : m_manager.History().GetEntries(0, 0, "", false)) left.insert(row.name);
    EXPECT_EQ(left, c.left);
    std::set<std::string> queued;
    for (const TransferQueueEntry& entry : m_manager.Queue().Entries(Files("bob"))) queued.insert(entry.name);
    // Queue and history must keep the same names: an entry left without its row, or a row without
    // its entry, fails here.
    EXPECT_EQ(queued, c.left);
    EXPECT_EQ(Status("up", "bob", 1), 2) << "uploads are another direction";
  }
}

TEST_F(TransferManagerTest, ACompletedTransferIsCountedMarkedAndShown) {
  struct Case {
    const char* name;
    int up;
    std::vector<std::string> counted, marked, popups;
  };
  // A plain download is counted, marked and shown; an upload is not marked as downloaded. An album
  // item is counted but neither marked nor shown, and with the "::TH" ending it is not even
  // counted, though its history row is still written.
  const Case cases[] = {
      {"a.txt", 0, {"down2"}, {"bob:a.txt"}, {"download bob:a.txt"}},
      {"b.txt", 1, {"up3"}, {}, {"upload bob:b.txt"}},
      {"::Aal::Np.jpg", 0, {"down2"}, {}, {}},
      {"::Aal::Np.jpg::TH", 0, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_mediator.counted.clear();
    m_mediator.marked.clear();
    m_mediator.popups.clear();
    // The last two arguments are the ways for an upload and for a download. With 3 and 2 the same
    // call counts "up3" or "down2" depending on the direction.
    m_manager.OnTransferStatus(c.name, "bob", 9, 9, kTransferCompleted, 0, c.up, 3, 2);
    EXPECT_EQ(Status(c.name, "bob", c.up), kTransferCompleted);
    EXPECT_EQ(m_mediator.counted, c.counted);
    EXPECT_EQ(m_mediator.marked, c.marked);
    EXPECT_EQ(m_mediator.popups, c.popups);
  }
  m_manager.OnTransferStatus("", "bob", 1, 1, kTransferCompleted, 0, 1, 0, 0);
  // A transfer still under way updates its row but must not be counted. The last case above left
  // the list empty, so the zero below covers this call and the unnamed one.
  m_manager.UpdateTransferStatus("c.txt", "bob", 1, 9, kTransferTransferring, 100, 0);
  EXPECT_EQ(Status("c.txt"), kTransferTransferring);
  EXPECT_EQ(m_mediator.counted.size(), 0u) << "a report without a name records nothing";
}

TEST_F(TransferManagerTest, ASizeRefusalBrowsesTheFriendAgainWhenItsListingIsOld) {
  // The ages lie on both sides of five minutes: after 301 seconds the listing is old enough to
  // fetch again, after 299 it is not.
  for (const auto& [age, browsed] : {std::pair{301, 1u}, std::pair{299, 0u}}) {
    m_mediator.browsed.clear();
    m_mediator.lastBrowse = m_env.UnixTime() - age;
    m_manager.UpdateTransferStatus("a.txt", "bob", 0, 9, kTransferRefusedSizeMismatch, 0, 0);
    EXPECT_EQ(m_mediator.browsed.size(), browsed) << age;
  }
  m_mediator.browsed.clear();
  m_manager.UpdateTransferStatus("a.txt", "bob", 0, 9, kTransferRefused, 0, 0);
  EXPECT_TRUE(m_mediator.browsed.empty());
}

// Removing an entry deletes its own unfinished partial file and nothing else.
TEST_F(TransferManagerTest, RemovingAnEntryDeletesOnlyItsOwnPartialFile) {
  m_mediator.nicks["bob"] = "Bobby";
  // The folder is named after the nick, Bobby, and not after the user, bob.
  const std::string partial = PartialFile("Bobby", "Music\\a.mp3.!qv");
  const std::string complete = PartialFile("Bobby", "Music\\b.mp3.!qv");
  const std::string other = PartialFile("Bobby", "other.txt");
  // An empty nick puts this file at the top of the download folder, where a path built without
  // checking for a missing nick would find it.
  const std::string stranger = PartialFile("", "c.mp3.!qv");
  Queue("bob", "Music\\a.mp3", 1, 40);
  // All 100 of 100 bytes are there, so the file is kept although it still bears the partial
  // suffix.
  Queue("bob", "Music\\b.mp3", 1, 100);
  TransferQueueEntry forged("Music\\d.mp3", 100, 0);
  // Points the entry at another file in the same folder, one that is not its own name with the
  // partial suffix.
  forged.temp_name = "other.txt";
  ASSERT_TRUE(m_manager.QueueDownload("bob", forged, false, false));
  Queue("stranger", "c.mp3");

  for (const char* name : {"Music\\a.mp3", "Music\\b.mp3", "Music\\d.mp3"}) {
    EXPECT_TRUE(m_manager.RemoveQueueEntryForUser("bob", name)) << name;
  }
  EXPECT_TRUE(m_manager.RemoveQueueEntryForUser("stranger", "c.mp3"));
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_TRUE(std::filesystem::exists(complete)) << "a complete file stays";
  EXPECT_TRUE(std::filesystem::exists(other)) << "a temporary name not its own deletes nothing";
  EXPECT_TRUE(std::filesystem::exists(stranger)) << "no nick, no folder: nothing is deleted";
  // The entry is already gone, so a second removal reports false, as does one without a user.
  EXPECT_FALSE(m_manager.RemoveQueueEntryForUser("bob", "Music\\a.mp3"));
  EXPECT_FALSE(m_manager.RemoveQueueEntryForUser("", "x"));
}

TEST_F(TransferManagerTest, SavesWaitForTheirTimeUnlessForced) {
  LogCapture log;
  Queue("bob", "a");
  // The first save of a run is due at once.
  EXPECT_TRUE(m_manager.SaveTransfersIfDue(false));
  EXPECT_FALSE(m_manager.IsDirty());
  // Only ten seconds after the first save, so an unforced save is refused and the change stays
  // marked for later.
  m_env.Advance(std::chrono::seconds(10));
  Queue("bob", "b");
  EXPECT_FALSE(m_manager.SaveTransfersIfDue(false));
  EXPECT_TRUE(m_manager.IsDirty());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory;"), "1");

  // An added entry is saved by the timer's turn a few seconds later.
  m_manager.Pulse(m_env.UnixTime() + TransferManager::kQueueSaveDelaySeconds - 1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory;"), "1") << "not yet due";
  m_env.Advance(std::chrono::seconds(TransferManager::kQueueSaveDelaySeconds));
  m_manager.Pulse(m_env.UnixTime());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory;"), "2");
  EXPECT_FALSE(m_manager.IsDirty());

  // A download's progress waits for the interval.
  ASSERT_TRUE(m_manager.UpdateQueueEntry(Files("bob"), "b", 1, 0, 50));
  EXPECT_TRUE(m_manager.IsDirty());
  // The time passed in lies 200 seconds after the last save, which is past the short delay for
  // added entries but still within the save interval.
  m_manager.Pulse(m_env.UnixTime() + 200);
  EXPECT_EQ(Query("SELECT progress FROM TransferHistory WHERE name='b';"), "0") << "not yet due";
  m_env.Advance(std::chrono::seconds(TransferManager::kSaveIntervalSeconds + 1));
  m_manager.Pulse(m_env.UnixTime());
  EXPECT_EQ(Query("SELECT progress FROM TransferHistory WHERE name='b';"), "50");
  EXPECT_FALSE(m_manager.IsDirty());

  // A removal is saved as soon, and a burst of changes in one save.
  m_env.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(m_manager.RemoveQueueEntryForUser("bob", "b"));
  m_env.Advance(std::chrono::seconds(1));
  Queue("bob", "b2");
  m_manager.Pulse(m_env.UnixTime());
  // These are still a and b from the earlier save: neither the removal of b nor the new b2 has
  // been written. The condition on position picks the rows that stand for queued entries.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory WHERE position>=0;"), "2") << "not yet due";
  m_env.Advance(std::chrono::seconds(TransferManager::kQueueSaveDelaySeconds));
  m_manager.Pulse(m_env.UnixTime());
  EXPECT_EQ(Query("SELECT group_concat(name) FROM (SELECT name FROM TransferHistory WHERE position>=0 ORDER BY name);"),
            "a,b2");

  // Signed out a due save writes nothing; a forced one always does.
  m_env.Advance(std::chrono::seconds(TransferManager::kSaveIntervalSeconds + 1));
  m_mediator.signedIn = false;
  Queue("bob", "c");
  EXPECT_FALSE(m_manager.SaveTransfersIfDue(false));
  EXPECT_TRUE(m_manager.SaveTransfersIfDue(true));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory WHERE position>=0;"), "3");

  // Sign-out saves and empties the queue; the next sign-in loads it.
  Queue("bob", "d");
  // The mediator still reports signed out, and the queue is saved nevertheless before it is
  // emptied.
  EXPECT_TRUE(m_manager.SaveAndClear());
  EXPECT_FALSE(m_manager.HasQueuedTransfers());
  // The queue in memory is empty by now, and closing must not replace the saved rows with that;
  // the four entries expected below come from the database alone.
  m_db.Close();
  ASSERT_TRUE(Init());
  EXPECT_EQ(Shape(), "a:1:0 b2:1:0 c:1:0 d:1:0 ");
}

// Queueing (a page, the parse after a browse), a download's records and
// its end only mark the transfers to be saved: the timer's turn writes
// them, never the thread that queued or downloaded.
TEST_F(TransferManagerTest, OnlyTheTimersTurnSavesWhatQueueingAndDownloadsChange) {
  // Any save would be due: this run has not saved yet.
  ASSERT_TRUE(m_manager.QueueDownload("bob", TransferQueueEntry("a", 100, 0), false, true));
  ASSERT_TRUE(m_manager.QueueDownload("bob", TransferQueueEntry("b", 100, 0), false, true));
  const std::optional<TransferQueueEntry> taken = m_manager.Queue().TakeNextEntry(Files("bob"));
  ASSERT_TRUE(taken);
  ASSERT_TRUE(m_manager.UpdateQueueProgress(Files("bob"), taken->name, 1, 50));
  // True here, because the entry is still queued when its download ends; nobody removed it first.
  ASSERT_TRUE(m_manager.RemoveOwnQueueEntry(Files("bob"), *taken));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory;"), "0");
  EXPECT_TRUE(m_manager.IsDirty());

  m_env.Advance(std::chrono::seconds(TransferManager::kQueueSaveDelaySeconds));
  m_manager.Pulse(m_env.UnixTime());
  // The first entry was added, taken and finished between two saves, so only b is ever written as
  // queued.
  EXPECT_EQ(Query("SELECT group_concat(name) FROM TransferHistory WHERE position>=0;"), "b");
}

// The client dies a while after its last save, in the middle of a large
// download queued since: the next run finds the entry, because adding it
// was saved within seconds, and resumes from what its partial file holds,
// not from the older count that was saved.
TEST_F(TransferManagerTest, ADownloadQueuedBeforeACrashResumesFromItsPartialFile) {
  m_mediator.nicks["bob"] = "Bob";
  Queue("bob", "old.bin");
  // Forced, to fix the moment of the last save. The entry queued 30 seconds later can then reach
  // the database only through the short delay for additions.
  ASSERT_TRUE(m_manager.SaveTransfersIfDue(true));
  m_env.Advance(std::chrono::seconds(30));
  ASSERT_TRUE(m_manager.QueueDownload("bob", TransferQueueEntry("Films\\big.mkv", 10000, 0), false, true));
  m_env.Advance(std::chrono::seconds(TransferManager::kQueueSaveDelaySeconds));
  m_manager.Pulse(m_env.UnixTime());
  // The download writes 6000 bytes; its count is saved only later.
  const std::string partial = m_mediator.downloads + "/Bob/Films\\big.mkv.!qv";
  std::filesystem::create_directories(m_mediator.downloads + "/Bob");
  ASSERT_TRUE(WriteFileBytes(partial, std::string(6000, 'x')));
  // Held in memory only: the row saved before still has the older count, which is what the next
  // run loads.
  ASSERT_TRUE(m_manager.UpdateQueueEntry(Files("bob"), "Films\\big.mkv", 1, 1, 6000));
  m_env.Advance(std::chrono::seconds(167));
  m_manager.Pulse(m_env.UnixTime());

  // A crash: nothing more is written.
  m_manager.Queue().Clear();
  m_manager.History().Clear();
  m_db.Close();
  ASSERT_TRUE(Init());
  const std::optional<TransferQueueEntry> loaded = m_manager.Queue().FindEntry(Files("bob"), "Films\\big.mkv");
  ASSERT_TRUE(loaded) << "the download queued 170 s before the crash is gone";
  // Run after loading, since it matches the files on disk against the loaded entries and corrects
  // their received counts.
  m_manager.TakeUpPartialFiles();
  const std::optional<TransferQueueEntry> resumed = m_manager.Queue().FindEntry(Files("bob"), "Films\\big.mkv");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->received, 6000);
  EXPECT_EQ(resumed->active, 1);
  EXPECT_EQ(ReadFileBytes(partial), std::string(6000, 'x'));
}

// At load, the partial files in friends' folders that no queued download
// refers to are removed; everything else there stays.
TEST_F(TransferManagerTest, PartialFilesNoEntryRefersToAreRemovedAtLoad) {
  LogCapture log;
  m_mediator.nicks["bob"] = "Bob";
  m_mediator.nicks["carol"] = "Carol";
  Queue("bob", "queued.bin");
  Queue("carol", "longer.bin", 1, 0);
  // This file has no queue entry; the history status alone, a finished download that could not be
  // renamed, keeps it from being removed.
  m_manager.History().Set(0, "unnamed.bin", "bob", 100, 100, kTransferCannotRename, 0, true);
  const std::string downloads = m_mediator.downloads;
  std::filesystem::create_directories(downloads + "/Bob");
  // A second way into Bob's folder under a name no friend has. If the search followed it,
  // queued.bin would look like a file no entry refers to and be deleted.
  std::filesystem::create_directory_symlink(downloads + "/Bob", downloads + "/Linked");
  struct Case {
    const char* what;
    std::string path;
    bool stays;
  };
  // Building this table also creates the files, so it has to come before the call under test.
  const Case cases[] = {
      {"a queued download's partial file", PartialFile("Bob", "queued.bin.!qv"), true},
      {"one longer than the friend's file", PartialFile("Carol", "longer.bin.!qv"), true},
      {"a finished file that could not take its name", PartialFile("Bob", "unnamed.bin.!qv"), true},
      {"one whose entry was lost", PartialFile("Bob", "lost.bin.!qv"), false},
      {"one of a friend no entry names", PartialFile("Dave", "sub/x.!qv"), false},
      {"a file of another kind", PartialFile("Bob", "notes.txt"), true},
      {"one at the top of the folder", PartialFile(".", "top.!qv"), true},
      {"a name that is only the suffix", PartialFile("Bob", ".!qv"), true},
  };
  // Replaces the 7 bytes the table wrote with 150, more than the 100 of the queued file. Such a
  // file cannot be a beginning of it, so the count stays 0 and the download starts over.
  ASSERT_TRUE(WriteFileBytes(downloads + "/Carol/longer.bin.!qv", std::string(150, 'y')));
  m_manager.TakeUpPartialFiles();
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(c.path), c.stays) << c.what;
  // One for lost.bin and one for the file in Dave's subfolder, so folders inside a nick's folder
  // are searched too.
  EXPECT_EQ(log.Count("which no queued download refers to"), 2);
  EXPECT_EQ(m_manager.Queue().FindEntry(Files("carol"), "longer.bin")->received, 0) << "longer: started again";
  EXPECT_EQ(m_manager.Queue().FindEntry(Files("bob"), "queued.bin")->received, 7) << "what the file holds";

  // A friend whose nick is not known yet: his files cannot be told apart, so none goes.
  const std::string lost = PartialFile("Bob", "lost-again.bin.!qv");
  // The mediator knows no nick for this friend, so any folder could be hers. One such entry is
  // enough to keep a file in Bob's folder that the earlier call would have removed.
  Queue("erin", "e.bin");
  m_manager.TakeUpPartialFiles();
  EXPECT_TRUE(std::filesystem::exists(lost));
}

}  // namespace
