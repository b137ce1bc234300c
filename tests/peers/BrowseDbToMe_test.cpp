// Subscriptions and the ToMe mirror: a friend's tree in the browse database
// follows the friend's folder in a temporary download folder, through full
// resynchronisations and through the change events of single paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Checksum.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "peers/BrowseController.h"
#include "peers/BrowseDb.h"
#include "platform/NameRules.h"
#include "shares/PathRange.h"
#include "tests/peers/BrowseTreeFixture.h"

namespace {

using Table = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the database asks of its controller and starts no work. A test can therefore count
// the retries in queued and must itself queue whatever should run next.
class FakeBrowseController : public BrowseController {
 public:
  bool QueueToMeTask(std::shared_ptr<ChangeEvent> event, bool) override {
    // A copy is kept, so later changes to the shared event do not alter what the test compares.
    queued.push_back(*event);
    return true;
  }
  bool QueueDownload(const std::string&, const TransferQueueEntry&, bool, bool) override { return true; }
  bool WatchToMeFolder(const std::string& folder) override {
    watched.push_back(folder);
    return true;
  }
  std::vector<ChangeEvent> queued;
  std::vector<std::string> watched;
};

// Gives each test a download folder inside the fixture's temporary directory. A friend's files lie
// in a subfolder named after the nick: bob/Music/a.mp3 on the disk matches the row of nick bob
// with path Music\a.mp3. Tests write files, queue events for them, run a pass and compare the
// rows.
class BrowseToMeTest : public BrowseTreeFixture {
 protected:
  void SetUp() override {
    BrowseTreeFixture::SetUp();
    m_toMe = m_dir.path() + "/tome";
    fs::create_directories(m_toMe);
    m_browse->SetToMeDir(m_toMe);
    m_browse->SetController(&m_controller);
  }
  // The controller is a member of this class and is destroyed before the base fixture's members,
  // so the database must not keep the pointer past this point.
  void TearDown() override { m_browse->SetController(nullptr); }

  std::string Local(const std::string& relative) const { return m_toMe + "/" + relative; }
  std::string Write(const std::string& relative, const std::string& content) {
    const std::string path = Local(relative);
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of the statement, so the content is on the disk
    // before an event can name the file. Binary mode keeps the size equal to the string's length.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // For a nick change, path is no file path but the old and new nick joined by a backslash, as in
  // bob\bobby.
  void Queue(const std::string& path, int kind, int attempt = 0) {
    auto event = std::make_shared<ChangeEvent>();
    event->path = path;
    event->kind = kind;
    event->attempt = attempt;
    ASSERT_TRUE(m_browse->QueueChangeEvent(event));
  }
  // One update pass over the given events.
  void Apply(const std::vector<std::pair<std::string, int>>& events) {
    // Everything is queued before the pass starts, so a rename, which is a removal plus an
    // addition, is handled as one batch.
    for (const auto& [path, kind] : events) Queue(path, kind);
    m_browse->ProcessQueuedChanges(false);
  }
  // path, status, size and hash of the friend's rows, in path order.
  Table Files(const std::string& nick) {
    return Rows("SELECT path, status, size, hash FROM BrowseData WHERE type=0 AND nick='" + nick + "' ORDER BY path;");
  }
  Table Folders(const std::string& nick) {
    return Rows("SELECT path, status, files, folders, size FROM BrowseData WHERE type=1 AND nick='" + nick +
                "' ORDER BY path;");
  }
  Table HashRows() { return Rows("SELECT path, deleted FROM ToMeFileHashes ORDER BY path;"); }

  // Bob lists Music with a.mp3 ("song") and b.mp3, both new.
  void AddBobsListing() {
    AddTree("bob", {{"", 1},
                    {"Music", 1},
                    {"Music\\a.mp3", 0, 0, 4, 100, 100, 0, Md5Hex("song")},
                    {"Music\\b.mp3", 0, 0, 2, 100, 100, 0, Md5Hex("bb")}});
    // File statuses are settled before the folder rows, because a folder's status combines those
    // of the files below it.
    m_browse->GenerateFileStatusesInFolder(Id("bob", ""), false, true, -1);
    m_browse->GenerateFoldersInfo(Id("bob", ""), 0);
  }

  FakeBrowseController m_controller;
  std::string m_toMe;
};

// --- Subscriptions ---

TEST_F(BrowseToMeTest, SubscribingSetsTheLevelOnTheFolderAndEveryFolderBelowItOnly) {
  AddTree("bob", {{"", 1},
                  {"Music", 1},
                  {"Music\\Rock", 1},
                  {"Music\\Rock\\Live", 1},
                  {"Music\\Rock\\b.mp3"},
                  {"Music\\a.mp3"},
                  {"Musical", 1},
                  {"Video", 1}});
  const std::string levels = "SELECT path, IFNULL(subscribeLevel, 0) FROM BrowseData WHERE nick='bob' ORDER BY path;";
  // Musical starts with the same letters as Music but is its sibling, so a plain prefix match
  // would wrongly subscribe it. The two files inside the subtree keep 0 as well, since the level
  // belongs to folders.
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Music", 1));
  EXPECT_EQ(Rows(levels), (Table{{"", "0"},
                                 {"Music", "1"},
                                 {"Music\\Rock", "1"},
                                 {"Music\\Rock\\Live", "1"},
                                 {"Music\\Rock\\b.mp3", "0"},
                                 {"Music\\a.mp3", "0"},
                                 {"Musical", "0"},
                                 {"Video", "0"}}));

  // A folder that a later listing adds below takes its parent's level.
  std::map<std::string, BrowseEntry> children;
  m_browse->GetChildEntries(children, Id("bob", "Music\\Rock"));
  BrowseEntry added;
  added.nick = "bob";
  added.path = "Music\\Rock\\New";
  added.name = "New";
  added.parent = Id("bob", "Music\\Rock");
  added.type = BrowseEntry::kFolder;
  m_browse->AddOrUpdateBrowseEntry(children, added, true);
  EXPECT_EQ(Query("SELECT subscribeLevel FROM BrowseData WHERE path='Music\\Rock\\New';"), "1");

  // Only 0 and 1 are stored; a path without an entry does nothing.
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Music\\Rock", 7));
  // The 7 is taken as 0, not cut down to 1: Rock, Live and New all drop to 0 and Music alone keeps
  // its 1. Cutting to 1 would give a total of 4, storing 7 as it is would give 22.
  EXPECT_EQ(Query("SELECT CAST(TOTAL(subscribeLevel) AS INTEGER) FROM BrowseData WHERE nick='bob';"), "1");
  // A missing path or nick counts as success, so false is left for writes that failed; the total
  // below shows that no row was touched.
  EXPECT_TRUE(m_browse->SetSubscribeLevel("bob", "Nowhere", 1));
  EXPECT_TRUE(m_browse->SetSubscribeLevel("carol", "Music", 1));
  EXPECT_EQ(Query("SELECT CAST(TOTAL(subscribeLevel) AS INTEGER) FROM BrowseData;"), "1");
}

TEST_F(BrowseToMeTest, TheSubscribedFoldersAreTheTopsOfTheSubscribedTrees) {
  AddTree("bob", {{"", 1}, {"Music", 1}, {"Music\\Rock", 1}, {"Music\\Rock\\Live", 1}, {"Video", 1},
                  {"Video\\Clips", 1}, {"Video\\Clips\\x.avi"}});
  AddTree("carol", {{"", 1}, {"Photos", 1}});
  // Returns the folders as nick:path in the order the database gives them, so that order is
  // checked too.
  const auto tops = [this](int limit) {
    std::vector<BrowseEntry> folders;
    EXPECT_TRUE(m_browse->GetSubscribedFolders(limit, folders));
    std::vector<std::string> names;
    for (const BrowseEntry& folder : folders) names.push_back(folder.nick + ":" + folder.path);
    return names;
  };
  EXPECT_EQ(tops(10), std::vector<std::string>{});

  // A folder subscribed inside one subscribed already adds nothing; one above it takes its place.
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Music\\Rock", 1));
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Music", 1));
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Music\\Rock\\Live", 1));
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Video\\Clips", 1));
  ASSERT_TRUE(m_browse->SetSubscribeLevel("carol", "Photos", 1));
  EXPECT_EQ(tops(10), (std::vector<std::string>{"bob:Music", "bob:Video\\Clips", "carol:Photos"}));
  // The limit counts finished tops, not subscribed rows: Music, Rock and Live together use up one
  // place, which leaves room for Clips.
  EXPECT_EQ(tops(2), (std::vector<std::string>{"bob:Music", "bob:Video\\Clips"}));
  EXPECT_EQ(tops(0), std::vector<std::string>{});

  // A subfolder left out of a subscription becomes no subscription of its own.
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Music\\Rock", 0));
  ASSERT_TRUE(m_browse->SetSubscribeLevel("carol", "Photos", 0));
  // Clearing Rock clears Live below it too, so Live does not surface as a separate top. Carol's
  // one subscription is gone, and with it her entry.
  EXPECT_EQ(tops(10), (std::vector<std::string>{"bob:Music", "bob:Video\\Clips"}));

  std::vector<BrowseEntry> folders;
  m_browse->GetSubscribedFolders(10, folders);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].name, "Clips");
  EXPECT_EQ(folders[1].type, BrowseEntry::kFolder);
}

TEST_F(BrowseToMeTest, SubscribingIsOneTransaction) {
  AddTree("bob", {{"", 1}, {"Music", 1}, {"Music\\Rock", 1}, {"Music\\Rock\\Live", 1}});
  // The deepest folder cannot be written: nothing of the subtree may be.
  ASSERT_EQ(Exec("CREATE TRIGGER Refuse BEFORE UPDATE OF subscribeLevel ON BrowseData WHEN NEW.name='Live' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            0);
  // Whatever was written for Music and Rock before the trigger aborts on Live has to be rolled
  // back, hence the total of 0 below.
  EXPECT_FALSE(m_browse->SetSubscribeLevel("bob", "Music", 1));
  EXPECT_EQ(Query("SELECT CAST(TOTAL(subscribeLevel) AS INTEGER) FROM BrowseData;"), "0");
  // Neither lock is left held.
  EXPECT_EQ(Exec("DROP TRIGGER Refuse;"), 0);
  EXPECT_TRUE(m_browse->SetSubscribeLevel("bob", "Music", 1));
  // Music, Rock and Live count one each; the root above them stays unsubscribed.
  EXPECT_EQ(Query("SELECT CAST(TOTAL(subscribeLevel) AS INTEGER) FROM BrowseData;"), "3");
}

TEST_F(BrowseToMeTest, RowsAndLocalFilesAreFoundById) {
  AddTree("bob", {{"", 1}, {"Music", 1}});
  BrowseEntry entry;
  EXPECT_TRUE(m_browse->GetEntryById(Id("bob", "Music"), entry));
  EXPECT_EQ(entry.path, "Music");
  // 0 is what a root row holds as its parent, so it must not be the id of an entry.
  EXPECT_FALSE(m_browse->GetEntryById(0, entry));
  EXPECT_FALSE(m_browse->GetEntryById(-3, entry));
  EXPECT_FALSE(m_browse->GetEntryById(9999, entry));

  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size, deleted) VALUES ('/t/a', 'c1', 5, 0), "
                 "('/t/gone', 'c2', 5, 1);"),
            0);
  struct Case {
    std::string path;
    std::string checksum;
    std::int64_t size;
    bool found;
  };
  // An empty checksum matches whatever is stored, but the size has to agree in either case. A row
  // marked deleted is not found even when path, checksum and size all match.
  for (const Case& c : {Case{"/t/a", "c1", 5, true}, Case{"/t/a", "", 5, true}, Case{"/t/a", "c9", 5, false},
                        Case{"/t/a", "c1", 6, false}, Case{"/t/gone", "c2", 5, false}, Case{"/t/b", "", 5, false}}) {
    EXPECT_EQ(m_browse->FindToMeFile(c.path, c.checksum, c.size), c.found) << c.path << " " << c.checksum;
  }
}

// --- Events of single paths ---

TEST_F(BrowseToMeTest, ADownloadedFileChangedRenamedAndDeletedIsFollowed) {
  AddBobsListing();
  // Downloaded: the listed file is now current here.
  const std::string a = Write("bob/Music/a.mp3", "song");
  Apply({{a, ChangeEvent::kFileAdded}});
  EXPECT_EQ(Files("bob")[0], (std::vector<std::string>{"Music\\a.mp3", "4", "4", Md5Hex("song")}));
  // A folder's status is a bit mask with bit 1<<status for the files below it. Here a.mp3 has
  // status 4 and b.mp3 status 0, so 16 + 1 = 17; the size is 4 + 2 = 6.
  EXPECT_EQ(Folders("bob"), (Table{{"", "17", "2", "1", "6"}, {"Music", "17", "2", "0", "6"}}));
  EXPECT_EQ(HashRows(), (Table{{a, "0"}}));

  // A file of the user's own in a new folder: the folders are made, the file is local only.
  const std::string c = Write("bob/Music/Mine/c.txt", "ccc");
  Apply({{c, ChangeEvent::kFileAdded}});
  EXPECT_EQ(Files("bob")[0], (std::vector<std::string>{"Music\\Mine\\c.txt", "5", "3", Md5Hex("ccc")}));
  // The local-only file has status 5 and adds 32: 17 + 32 = 49 for Music and the root, while Mine,
  // which holds nothing else, shows 32 alone.
  EXPECT_EQ(Folders("bob"),
            (Table{{"", "49", "3", "2", "9"}, {"Music", "49", "3", "1", "9"}, {"Music\\Mine", "32", "1", "0", "3"}}));

  // Changed: the copy is outdated.
  Write("bob/Music/a.mp3", "song2");
  Apply({{a, ChangeEvent::kFileModified}});
  // Size and hash still describe the friend's listed file, not the five bytes now on the disk; it
  // is the status 2 that records the difference.
  EXPECT_EQ(Files("bob")[1], (std::vector<std::string>{"Music\\a.mp3", "2", "4", Md5Hex("song")}));

  // Renamed: the old name is gone, the new one is local.
  const std::string d = Local("bob/Music/Mine/d.txt");
  fs::rename(c, d);
  Apply({{c, ChangeEvent::kFileRemoved}, {d, ChangeEvent::kFileAdded}});
  // c.txt was never listed by the friend, yet its row stays with status 6 instead of vanishing,
  // next to the new row for d.txt with the same hash.
  EXPECT_EQ(Files("bob"), (Table{{"Music\\Mine\\c.txt", "6", "3", Md5Hex("ccc")},
                                 {"Music\\Mine\\d.txt", "5", "3", Md5Hex("ccc")},
                                 {"Music\\a.mp3", "2", "4", Md5Hex("song")},
                                 {"Music\\b.mp3", "0", "2", Md5Hex("bb")}}));
  EXPECT_EQ(HashRows(), (Table{{c, "1"}, {d, "0"}, {a, "0"}}));

  // Deleted: what the friend lists is remote again, and the hash row goes.
  fs::remove(a);
  Apply({{a, ChangeEvent::kFileRemoved}});
  // The status returns to 0 because this file was never viewed; a viewed one would return to 1.
  EXPECT_EQ(Files("bob")[2], (std::vector<std::string>{"Music\\a.mp3", "0", "4", Md5Hex("song")}));
  // The hash row is kept with deleted set to 1, not dropped from the table.
  EXPECT_EQ(HashRows(), (Table{{c, "1"}, {d, "0"}, {a, "1"}}));
  // With a.mp3 back at 0 the mask is 1 + 32 = 33. The deleted c.txt adds no bit, no count and no
  // size, so three files remain with 3 + 4 + 2 = 9 bytes.
  EXPECT_EQ(Folders("bob"),
            (Table{{"", "33", "3", "2", "9"}, {"Music", "33", "3", "1", "9"}, {"Music\\Mine", "32", "1", "0", "3"}}));
}

TEST_F(BrowseToMeTest, AFolderRemovedOrModifiedMarksOnlyItsOwnHashRowsDeleted) {
  AddBobsListing();
  const std::string a = Write("bob/Music/a.mp3", "song");
  const std::string b = Write("bob/Music/b.mp3", "bb");
  // The event names a folder, and one event is enough to take in both files below it.
  Apply({{Local("bob/Music"), ChangeEvent::kFileAdded}});
  EXPECT_EQ(Files("bob"),
            (Table{{"Music\\a.mp3", "4", "4", Md5Hex("song")}, {"Music\\b.mp3", "4", "2", Md5Hex("bb")}}));
  // Rows elsewhere that a full pass left unconfirmed are not this event's business.
  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size, updated) VALUES ('" + Local("carol/x.txt") +
                 "', 'cx', 1, 0), ('" + Local("bob/Musical/y.txt") + "', 'cy', 1, 0);"),
            0);

  fs::remove(b);
  Apply({{Local("bob/Music"), ChangeEvent::kFolderModified}});
  EXPECT_EQ(Files("bob"),
            (Table{{"Music\\a.mp3", "4", "4", Md5Hex("song")}, {"Music\\b.mp3", "0", "2", Md5Hex("bb")}}));
  // Musical again shares its first letters with Music, so the range of rows checked has to end at
  // the path separator. Both foreign rows have updated=0 and would be marked deleted if the event
  // were not limited to its own folder.
  EXPECT_EQ(HashRows(), (Table{{a, "0"}, {b, "1"}, {Local("bob/Musical/y.txt"), "0"}, {Local("carol/x.txt"), "0"}}));

  fs::remove_all(Local("bob/Music"));
  // The folder is already gone, so the disk can no longer tell whether the path was a file or a
  // folder. A plain removal event therefore has to cover everything stored below the path.
  Apply({{Local("bob/Music"), ChangeEvent::kFileRemoved}});
  EXPECT_EQ(Files("bob"),
            (Table{{"Music\\a.mp3", "0", "4", Md5Hex("song")}, {"Music\\b.mp3", "0", "2", Md5Hex("bb")}}));
  EXPECT_EQ(HashRows(), (Table{{a, "1"}, {b, "1"}, {Local("bob/Musical/y.txt"), "0"}, {Local("carol/x.txt"), "0"}}));
}

TEST_F(BrowseToMeTest, AFileThatCannotBeReadIsTriedAgainUpToItsLimit) {
  m_browse->SetFileChecksumFunction(
      [](const std::string&, std::string&, const std::shared_ptr<ProgressTracker>&) { return int{kChecksumFailed}; });
  const std::string a = Write("bob/Music/a.mp3", "song");
  Queue(a, ChangeEvent::kFileAdded, 0);
  m_browse->ProcessQueuedChanges(false);
  ASSERT_EQ(m_controller.queued.size(), 1u);
  EXPECT_EQ(m_controller.queued[0].path, a);
  // The retry goes through the controller as a modification with the attempt raised by one,
  // whatever kind the first event had.
  EXPECT_EQ(m_controller.queued[0].kind, ChangeEvent::kFileModified);
  EXPECT_EQ(m_controller.queued[0].attempt, 1);
  Queue(a, ChangeEvent::kFileModified, ChangeEvent::kMaxAttempts);
  m_browse->ProcessQueuedChanges(false);
  EXPECT_EQ(m_controller.queued.size(), 1u) << "given up after the last attempt";
  // Without a checksum the file gets no row at all, rather than one with an empty hash.
  EXPECT_TRUE(Files("bob").empty());
}

TEST_F(BrowseToMeTest, ANickChangeMovesTheTreeWithItsSubscriptions) {
  AddBobsListing();
  AddTree("bobby", {{"", 1}, {"Stale", 1}, {"Stale\\old.txt"}});  // left by an earlier contact of that nick
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Music", 1));
  ASSERT_EQ(Exec("UPDATE BrowseData SET viewed=1 WHERE path='Music\\b.mp3';"), 0);
  Write("bob/Music/a.mp3", "song");
  Write("bobby/Music/a.mp3", "song");
  Write("bobby/Music/new.txt", "n");
  // Bob's rows, by the ids they had.
  const std::string lastId = std::to_string(Id("bob", "Music\\b.mp3"));
  const auto rowsOf = [&](const std::string& nick) {
    // Bob's rows were added first and have the lowest ids, so the bound leaves out bobby's stale
    // rows before the change and the rows merged from the disk after it. The same query can then
    // be compared for both nicks.
    return Rows("SELECT id, path, subscribeLevel, viewed FROM BrowseData WHERE nick='" + nick + "' AND id<=" + lastId +
                " ORDER BY id;");
  };
  const Table before = rowsOf("bob");
  ASSERT_EQ(before.size(), 4u);

  // The event moves bob's rows to the new nick, replaces the stale tree found there, and then
  // merges that nick's folder from the disk.
  Apply({{"bob\\bobby", ChangeEvent::kNickChanged}});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='bob';"), "0");
  // Equal ids show that the rows were moved, not deleted and added again; that is how the
  // subscription and the viewed mark survive.
  EXPECT_EQ(rowsOf("bobby"), before);
  EXPECT_EQ(Query("SELECT name FROM BrowseData WHERE nick='bobby' AND parent=0;"), "bobby");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE path LIKE 'Stale%';"), "0");
  // The new nick's folder is merged; the old one stays on the disk untouched.
  EXPECT_EQ(Files("bobby"), (Table{{"Music\\a.mp3", "4", "4", Md5Hex("song")},
                                   {"Music\\b.mp3", "1", "2", Md5Hex("bb")},
                                   {"Music\\new.txt", "5", "1", Md5Hex("n")}}));
  EXPECT_TRUE(fs::exists(Local("bob/Music/a.mp3")));
}

// Nicks arrive from friends and the service: whatever they hold, the
// mirror folder of a friend lies in the download folder, and an event
// naming a place outside it changes nothing.
TEST_F(BrowseToMeTest, HostileNicksNeverLeaveTheDownloadFolder) {
  AddBobsListing();
  // The list covers dot names, both separators, a Windows device name with a trailing dot, blanks,
  // an empty nick, and a length beyond the 255 that common file systems allow for one name.
  const std::vector<std::string> hostile = {"..", ".", "a/b", "a\\b", "con.", "  ", ". .", "", std::string(300, 'x'),
                                            "../../etc"};
  int n = 0;
  for (const std::string& nick : hostile) {
    SCOPED_TRACE(nick);
    const std::string stored = StoreContact("user" + std::to_string(++n), nick, KyContactList::kOffline).nick;
    const std::string unique = m_contacts->MakeUniqueNick(nick, ContactInfo());
    // A name can reach the disk from a stored contact, from MakeUniqueNick or from SanitizeNick,
    // so the same checks run on all three results.
    for (const std::string& name : {stored, unique, KyContactList::SanitizeNick(nick)}) {
      ASSERT_FALSE(name.empty());
      EXPECT_TRUE(platform::IsSafePathComponent(name)) << name;
      EXPECT_NE(name.back(), '.');
      EXPECT_NE(name.back(), ' ');
      // An empty relative path asks for the friend's own folder, which has to lie below the
      // download folder and must not be that folder itself.
      const std::optional<std::string> folder = m_browse->LocalPathOf(name, "");
      ASSERT_TRUE(folder) << name;
      EXPECT_TRUE(LiesBelow(*folder, m_toMe, '/')) << *folder;
    }
    // A nick change to the raw nick is refused.
    Apply({{"bob\\" + nick, ChangeEvent::kNickChanged}});
    // Four rows are bob's whole listing, so a refused change has neither moved nor removed any of
    // them.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='bob';"), "4");
  }
  // Events for places outside the folder, or through a link that leads out of it.
  const std::string outside = m_dir.path() + "/outside";
  fs::create_directories(outside + "/x");
  std::ofstream(outside + "/x/f.txt") << "f";
  // As text, a path through evil lies inside the download folder; only resolving the link shows
  // that it leads elsewhere. Comparing path strings would let the last two events below through.
  fs::create_directory_symlink(outside, Local("evil"));
  Apply({{Local("../outside/x/f.txt"), ChangeEvent::kFileAdded},
         {outside + "/x/f.txt", ChangeEvent::kFileAdded},
         {Local("evil/x/f.txt"), ChangeEvent::kFileAdded},
         {Local("evil/x"), ChangeEvent::kFolderModified}});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick<>'bob';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ToMeFileHashes;"), "0");
}

// --- Full resynchronisation ---

TEST_F(BrowseToMeTest, AFullPassMakesEveryTreeMatchTheFolder) {
  AddBobsListing();
  // Bob had a download and a file of the user's own, but his folder is gone.
  ASSERT_EQ(Exec("UPDATE BrowseData SET status=4, viewed=1 WHERE path='Music\\a.mp3';"), 0);
  Add("bob", {"Music\\mine.txt", 0, BrowseDb::kStatusLocalOnly, 3});
  Add("bob", {"Only", 1, BrowseDb::kLocalOnlyMask});
  Add("bob", {"Only\\x.txt", 0, BrowseDb::kStatusLocalOnly, 3});
  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size) VALUES ('" + Local("bob/Music/a.mp3") +
                 "', '" + Md5Hex("song") + "', 4);"),
            0);
  // Carol has no tree yet; a file lies loose in the download folder.
  const std::string n = Write("carol/Docs/n.txt", "nn");
  // The file clock may count from another epoch than the system clock, so the time is converted.
  // The value is above 2147483647, and a signed 32-bit field could not hold it.
  const fs::file_time_type far =
      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{4102444800}});
  fs::last_write_time(n, far);  // 2100: past 32 bits
  Write("loose.txt", "l");
  // Erin's folder holds one of her two downloads; a local-only file and folder are gone.
  AddTree("erin", {{"", 1},
                   {"Music", 1},
                   {"Music\\keep.mp3", 0, 4, 4, 0, 0, 0, Md5Hex("keep")},
                   {"Music\\gone.mp3", 0, 4, 4, 0, 0, 1, Md5Hex("gone")},
                   {"Music\\lonely.txt", 0, 5, 1},
                   {"Old", 1, BrowseDb::kLocalOnlyMask},
                   {"Old\\x.txt", 0, 5, 1}});
  Write("erin/Music/keep.mp3", "keep");

  m_browse->UpdateToMeFolder(false);
  // gone.mp3 is still listed by Erin, so it stays and falls back to its viewed status. lonely.txt
  // and Old\x.txt existed only here, so their rows go once the disk no longer has them.
  EXPECT_EQ(Files("erin"),
            (Table{{"Music\\gone.mp3", "1", "4", Md5Hex("gone")}, {"Music\\keep.mp3", "4", "4", Md5Hex("keep")}}));
  // Statuses 1 and 4 give 2 + 16 = 18. The folder Old is missing from the table because nothing in
  // it was listed by Erin.
  EXPECT_EQ(Folders("erin"), (Table{{"", "18", "2", "1", "8"}, {"Music", "18", "2", "0", "8"}}));
  EXPECT_EQ(Files("bob"),
            (Table{{"Music\\a.mp3", "1", "4", Md5Hex("song")}, {"Music\\b.mp3", "0", "2", Md5Hex("bb")}}));
  // Statuses 0 and 1 give 1 + 2 = 3. mine.txt and the folder Only were local and are gone, so they
  // count no longer.
  EXPECT_EQ(Folders("bob"), (Table{{"", "3", "2", "1", "6"}, {"Music", "3", "2", "0", "6"}}));
  EXPECT_EQ(Files("carol"), (Table{{"Docs\\n.txt", "5", "2", Md5Hex("nn")}}));
  EXPECT_EQ(Folders("carol"), (Table{{"", "32", "1", "1", "2"}, {"Docs", "32", "1", "0", "2"}}));
  EXPECT_EQ(Query("SELECT dateMod FROM BrowseData WHERE path='Docs\\n.txt';"), "4102444800");
  // The root has no listed time of its own here and takes over that of the file below it.
  EXPECT_EQ(Query("SELECT dateMod FROM BrowseData WHERE nick='carol' AND parent=0;"), "4102444800");
  const std::string loose = Local("loose.txt");
  // A file directly in the download folder belongs to no nick. Neither the full pass nor a single
  // event may make a row for it or take its name for a friend's.
  for (const int kind : {ChangeEvent::kFileAdded, ChangeEvent::kFileModified, ChangeEvent::kFolderModified}) {
    Apply({{loose, kind}});  // one pass each: a queue keeps one event per path
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE name='loose.txt' OR nick='loose.txt';"), "0");
  EXPECT_EQ(HashRows(), (Table{{Local("bob/Music/a.mp3"), "1"}, {n, "0"}, {Local("erin/Music/keep.mp3"), "0"}}));
  const ProgressTracker::Snapshot scan = [&] {
    std::shared_ptr<ProgressTracker> file, tracker;
    m_browse->GetProgressTrackers(file, tracker);
    return tracker->Read();
  }();
  // The pass leaves the tracker empty, so a page that reads it afterwards does not show an old
  // scan as still running.
  EXPECT_EQ(scan.total, 0);
  EXPECT_EQ(scan.current, "");

  // A second pass over an unchanged folder changes nothing.
  const Table all = Rows("SELECT * FROM BrowseData ORDER BY id;");
  m_browse->UpdateToMeFolder(false);
  EXPECT_EQ(Rows("SELECT * FROM BrowseData ORDER BY id;"), all);
}

TEST_F(BrowseToMeTest, TheLoadPassReadsTheFolderFromTheSettingsAndWatchesIt) {
  ASSERT_TRUE(m_store->SetToMeDir(m_toMe));
  // Cleared so that the load has to fetch the folder from the settings stored above.
  m_browse->SetToMeDir("");
  Write("carol/n.txt", "nn");
  // This event contradicts the disk, where the file exists. The load goes by what it finds there,
  // so the file must still end up in Carol's tree.
  Queue(Local("carol/n.txt"), ChangeEvent::kFileRemoved);
  // A nick change moves rows the disk does not hold: the load applies it.
  AddBobsListing();
  ASSERT_TRUE(m_browse->SetSubscribeLevel("bob", "Music", 1));
  Queue("bob\\bobby", ChangeEvent::kNickChanged);
  m_browse->ReloadToMeFolder();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM BrowseData WHERE nick='bob';"), "0");
  EXPECT_EQ(Query("SELECT subscribeLevel FROM BrowseData WHERE nick='bobby' AND path='Music';"), "1");
  EXPECT_EQ(m_browse->GetToMeDir(), m_toMe);
  EXPECT_EQ(m_controller.watched, (std::vector<std::string>{m_toMe}));
  EXPECT_EQ(Files("carol"), (Table{{"n.txt", "5", "2", Md5Hex("nn")}}));
  EXPECT_TRUE(m_browse->TakeChangeEvents().empty()) << "the load covers what was queued";
  EXPECT_EQ(m_browse->ToMePassFlag().load(), 0);
}

// --- Changed content and closing ---

TEST_F(BrowseToMeTest, ContentFoundOrLostLocallyMovesFriendsFilesToAndFromAvailable) {
  AddBobsListing();
  // Both files have the content that is about to appear locally, but x.mp3 was viewed and y.mp3 is
  // marked deleted with status 6.
  AddTree("dave", {{"", 1}, {"x.mp3", 0, 1, 4, 0, 0, 1, Md5Hex("song")}, {"y.mp3", 0, 6, 4, 0, 0, 0, Md5Hex("song")}});
  const std::string a = Write("carol/a.mp3", "song");
  Apply({{a, ChangeEvent::kFileAdded}});
  // A file in Carol's folder makes the same content available, 3, in the trees of other friends.
  // The deleted y.mp3 keeps its 6 although its hash matches too.
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='Music\\a.mp3';"), "3");
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='x.mp3';"), "3");
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='y.mp3';"), "6");
  // Available adds 1<<3, so with b.mp3 still at 0 the folder shows 8 + 1 = 9. The change reaches
  // the folders of a friend whom the event did not name.
  EXPECT_EQ(Totals("bob", "Music")[0], "9");

  fs::remove(a);
  Apply({{a, ChangeEvent::kFileRemoved}});
  // Once the last local copy is gone, the viewed mark decides where a file returns to: 0 for bob's
  // unseen file, 1 for x.mp3.
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='Music\\a.mp3';"), "0");
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='x.mp3';"), "1");
  EXPECT_EQ(Totals("bob", "Music")[0], "1");
}

TEST_F(BrowseToMeTest, ClosingPurgesHashRowsDeletedMoreThanFiveDaysAgo) {
  const std::int64_t now = 1800000000;
  m_env.SetUnixTime(now);
  const std::int64_t day = 24 * 60 * 60;
  // The live row has the deletion date 0, which is far older than five days, so the purge has to
  // look at the deleted flag and not at the date alone.
  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size, deleted, dateDeleted) VALUES "
                 "('/t/six', 'c', 1, 1, " + std::to_string(now - 6 * day) + "), "
                 "('/t/four', 'c', 1, 1, " + std::to_string(now - 4 * day) + "), "
                 "('/t/live', 'c', 1, 0, 0);"),
            0);
  m_db.Close();
  EXPECT_EQ(Column("SELECT path FROM ToMeFileHashes ORDER BY path;"), (std::vector<std::string>{"/t/four", "/t/live"}));
}

// --- A pass on its worker, stopped or paused by a page ---

class BrowseToMeWorkerTest : public BrowseToMeTest {
 protected:
  // Runs pass on a worker of the download folder that gives up its named
  // locks when paused; the hook runs in place of hashing each file.
  std::shared_ptr<Halcor::Thread> StartPass(const std::string& name, std::function<void()> pass) {
    auto thread = StartThread(
        name,
        [this, pass] {
          pass();
          // Set after the pass has returned, so another thread can tell whether it got in while
          // the pass was still at work.
          m_passDone = true;
        },
        [this] { m_browse->UnlockOwnUsers(); });
    EXPECT_TRUE(thread);
    return thread;
  }
  // Waits for a worker and, after 30 seconds, forces it to end. Resume follows Stop because a
  // paused worker would not get to see the stop request. The last Wait matters even for a failed
  // test, since the worker uses members of this fixture.
  bool Finish(const std::shared_ptr<Halcor::Thread>& thread) {
    if (!thread) return false;
    if (thread->WaitFor(30s)) return true;
    ADD_FAILURE() << "the pass did not end";
    thread->Stop();
    thread->Resume();
    thread->Wait();
    return false;
  }
  // Atomic because the worker writes them while the test thread or the page thread reads them.
  std::atomic<bool> m_passDone{false};
  std::atomic<bool> m_hashing{false};
  std::atomic<int> m_hashed{0};
};

TEST_F(BrowseToMeWorkerTest, AStoppedFullPassDeletesNothing) {
  AddBobsListing();
  Add("dave", {"", 1});
  Add("dave", {"x.txt", 0, BrowseDb::kStatusLocalOnly, 3});  // his folder is gone, but the pass never gets there
  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size) VALUES ('" + Local("dave/x.txt") + "', 'c', 3);"),
            0);
  Write("bob/Music/a.mp3", "song");
  // Holds the pass inside its first file until a stop arrives, so the stop is sure to fall in the
  // middle of the scan.
  m_browse->SetFileChecksumFunction([this](const std::string&, std::string&, const std::shared_ptr<ProgressTracker>&) {
    m_hashing = true;
    for (int i = 0; i < 20000; ++i) {  // bounded: a failed test still ends
      if (CheckStopOrPause() == 1) return int{kChecksumStopped};
      std::this_thread::sleep_for(1ms);
    }
    return int{kChecksumStopped};
  });
  auto pass = StartPass("db-tome-load", [this] { m_browse->UpdateToMeFolder(false); });
  ASSERT_TRUE(pass);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!m_hashing && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Sent once hashing has begun, or after the deadline, so a pass that never hashes cannot hang
  // the test.
  pass->Stop();
  ASSERT_TRUE(Finish(pass));
  // A scan cut short cannot tell a missing file from one it has not reached yet. Had the clean-up
  // run anyway, this local-only row would be gone and the hash row below marked deleted.
  EXPECT_EQ(Files("dave"), (Table{{"x.txt", "5", "3", "hash:x.txt"}}));
  EXPECT_EQ(HashRows(), (Table{{Local("dave/x.txt"), "0"}}));
}

TEST_F(BrowseToMeWorkerTest, APageThatNeedsTheTreePausesThePassWhichThenRedoesTheFolder) {
  AddBobsListing();
  const std::string a = Write("bob/Music/a.mp3", "song");
  const std::string b = Write("bob/Music/b.mp3", "bb");
  m_browse->SetFileChecksumFunction([this](const std::string& path, std::string& checksum,
                                           const std::shared_ptr<ProgressTracker>&) {
    ++m_hashed;
    int result = kChecksumDone;
    // The exchange lets the first call alone wait for the pause; later files are hashed straight
    // away.
    if (!m_hashing.exchange(true)) {
      // The first file is being hashed when a page asks for bob's tree.
      for (int i = 0; i < 20000; ++i) {
        const int check = CheckStopOrPause();
        if (check == 1) return int{kChecksumStopped};
        if (check == 2) {
          // The checksum is still computed and valid, but this result tells the pass that its
          // locks were given up meanwhile, so what it read of the tree before may be out of date.
          result = kChecksumDonePaused;
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
    }
    std::ifstream in(path, std::ios::binary);
    checksum = Md5Hex(std::string(std::istreambuf_iterator<char>(in), {}));
    return result;
  });
  auto pass = StartPass("db-tome-update", [this] { m_browse->UpdateToMeFolder(false); });
  ASSERT_TRUE(pass);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!m_hashing && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);

  std::atomic<bool> pageHadTree{false};
  std::atomic<bool> passWasRunning{false};
  auto page = StartThread("web_io_service", [&] {
    // Bob's tree is locked by the pass, so the page gets it once the pass pauses and its pause
    // callback releases the lock.
    if (!m_browse->LockUser("bob", false)) return;
    pageHadTree = true;
    // Read while the lock is held: a pass already finished would mean the page had simply waited
    // for its end instead of pausing it.
    passWasRunning = !m_passDone;
    m_browse->UnlockUser("bob", false);
  });
  ASSERT_TRUE(page);
  // The page is awaited first, because the pass can carry on with bob's tree after the page has
  // unlocked it.
  ASSERT_TRUE(Finish(page));
  ASSERT_TRUE(Finish(pass));
  EXPECT_TRUE(pageHadTree.load());
  EXPECT_TRUE(passWasRunning.load());
  // One hash for a.mp3 and one for b.mp3. If redoing the folder threw away the result obtained
  // across the pause, the count would be 3.
  EXPECT_EQ(m_hashed.load(), 2) << "a file hashed before the pause is not hashed again";
  EXPECT_EQ(Files("bob"),
            (Table{{"Music\\a.mp3", "4", "4", Md5Hex("song")}, {"Music\\b.mp3", "4", "2", Md5Hex("bb")}}));
  EXPECT_EQ(HashRows(), (Table{{a, "0"}, {b, "0"}}));
}

}  // namespace
