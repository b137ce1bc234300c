// The signed-in client keeps its shares and its download folder current on
// its own: shares added are scanned and watched, files created in them are
// indexed through the watcher without a rescan, removed shares are
// unwatched and their files no longer served; the download folder is loaded
// and watched when it is set; the show-hidden switch reloads the shares; a
// sign-out in the middle of a load leaves nothing held and the next sign-in
// finishes the scan. The timer is turned by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/ControlFrame.h"
#include "settings/SettingsStore.h"
#include "settings/UserStatistics.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/integration/InProcessClient.h"
#include "tests/support/ClientLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadChecks.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

class ShareServices : public ::testing::Test {
 protected:
  ShareServices() {
    inprocess::PrepareProgramFolder(m_env);
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice\n");
    EXPECT_TRUE(m_service);
    const std::string config = m_env.GetFolder(platform::Folder::Config);
    EXPECT_TRUE(inprocess::PointAtService(config, *m_service));
    EnableClientLog(config);
    KyCore::Services services = inprocess::FakeServices(m_loop, m_control);
    // The controller's own download-folder worker, unless a test has put
    // another in its place before the first one starts.
    services.toMeWorker = [this](bool full) {
      if (m_toMeWorker) {
        m_toMeWorker(full);
      } else {
        m_core->UpdateToMeFiles(full);
      }
    };
    m_core = std::make_unique<KyCore>(std::move(services));
    EXPECT_EQ(m_core->OnCreate(), 0);
  }
  ~ShareServices() override {
    m_core->RequestClose();
    m_loop.RunPending();
    m_core.reset();
    m_service.reset();
    ShutdownLogger();
  }
  int Logged(const std::string& part) { return CountClientLog(m_env.GetFolder(platform::Folder::Config), part); }

  KyCore& Core() { return *m_core; }
  SharesDb& Shares() { return *m_core->GetDatabase()->GetTable<SharesDb>(); }
  BrowseDb& Browse() { return *m_core->GetDatabase()->GetTable<BrowseDb>(); }

  void SignIn() {
    const int before = Core().ContactListsReceived();
    Core().SetUserId("alice");
    Core().SetPasswordHash("hash-a");
    Core().Connect();
    ASSERT_TRUE(WaitUntil([&] { return Core().IsConnected() && Core().ContactListsReceived() > before; }));
  }
  bool WorkersIdle() { return inprocess::ShareWorkersIdle(); }
  // Turns the timer until done: a deferred update starts about 60 ticks after it was asked for.
  bool TickUntil(const std::function<bool()>& done) {
    return WaitUntil([&] {
      Core().TimerTick();
      return done();
    });
  }
  // Signed in, the first loads over, with a folder holding those files (name, content).
  std::string SignInWithFolder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    SignIn();
    EXPECT_TRUE(WorkersIdle());
    const std::string folder = MakeFolder(name);
    for (const auto& [file, content] : files) Write(folder + "/" + file, content);
    return folder;
  }
  std::string MakeFolder(const std::string& name) {
    const std::string path = m_folder.File(name);
    fs::create_directories(path);
    return path;
  }
  static void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(WriteFileBytes(path, bytes));
  }
  bool Served(const std::string& name) { return !Core().GetSharedFilePath(name).empty(); }
  // Makes folder the download folder as the file manager asks, and waits for its load and watch.
  bool SetDownloadFolder(const std::string& folder) {
    return Core().OnCopyData(*platform::MakeControlRequest(platform::kControlDownloadFolder, folder)) == 1 &&
           WaitUntil([&] { return Core().IsWatchingShareFolder(folder, SharesController::kDownloadFolder); }) &&
           WorkersIdle();
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  FakeEventLoop m_loop;
  std::shared_ptr<FakeControlState> m_control = std::make_shared<FakeControlState>();
  std::unique_ptr<localservice::LocalService> m_service;
  std::function<void(bool full)> m_toMeWorker;
  std::unique_ptr<KyCore> m_core;
};

TEST_F(ShareServices, ASharedFolderIsScannedWatchedKeptCurrentAndRemoved) {
  const std::string folder = SignInWithFolder("Music", {{"a.txt", "a"}});
  // A new user's database shares the group folders already.
  std::vector<std::string> groupShares;
  ASSERT_TRUE(Shares().GetSharedFolders(&groupShares));
  const std::uint32_t filesBefore = Core().GetUserStatistics()->GetSharedFiles();

  EXPECT_FALSE(Core().AddShareFolder(m_folder.File("NotThere"), 0, 1)) << "a folder that does not exist";
  std::vector<std::string> live;
  ASSERT_TRUE(Shares().GetSharedFolders(&live));
  EXPECT_EQ(live, groupShares);

  ASSERT_TRUE(Core().AddShareFolder(folder, 0, 1));
  ASSERT_TRUE(WaitUntil([&] { return Served("Music\\a.txt"); }));
  EXPECT_TRUE(Core().IsWatchingShareFolder(folder, SharesController::kSharedFolders));
  ASSERT_TRUE(WorkersIdle());
  EXPECT_EQ(Core().GetUserStatistics()->GetSharedFiles(), filesBefore + 1);

  // Through the watcher and the deferred update, without a rescan.
  Write(folder + "/sub/b.txt", "b");
  ASSERT_TRUE(TickUntil([&] { return Served("Music\\sub\\b.txt"); }));
  EXPECT_FALSE(Running("^db-fromme-load")) << "no load was needed";
  fs::remove(folder + "/a.txt");
  ASSERT_TRUE(TickUntil([&] { return !Served("Music\\a.txt"); }));

  ASSERT_TRUE(WorkersIdle());
  ASSERT_TRUE(Core().RemoveShareFolder(folder, 0));
  EXPECT_FALSE(Core().IsWatchingShareFolder(folder, SharesController::kSharedFolders));
  EXPECT_FALSE(Served("Music\\sub\\b.txt"));
  live.clear();
  ASSERT_TRUE(Shares().GetSharedFolders(&live));
  EXPECT_EQ(live, groupShares);
  EXPECT_EQ(Core().GetUserStatistics()->GetSharedFiles(), filesBefore);
  EXPECT_FALSE(Core().RemoveShareFolder(folder, 0)) << "removed already";
}

TEST_F(ShareServices, AnAlbumIsSharedWithoutTouchingTheDiskOrScanning) {
  SignIn();
  ASSERT_TRUE(WorkersIdle());
  ASSERT_TRUE(Core().AddShareFolder("Trip", 1, 1));
  EXPECT_FALSE(Running("^db-fromme-update"));
  EXPECT_EQ(Shares().QueuedChangeCount(), 0u);
  EXPECT_EQ(Core().GetAlbumNames("bob", 1).size(), 0u) << "granted to nobody yet";
}

TEST_F(ShareServices, TheShowHiddenSwitchReloadsTheShares) {
  const std::string folder = SignInWithFolder("Docs", {{".profile", "p"}, {"a.txt", "a"}});
  ASSERT_TRUE(Core().AddShareFolder(folder, 0, 1));
  ASSERT_TRUE(WaitUntil([&] { return Served("Docs\\a.txt"); }));
  ASSERT_TRUE(WorkersIdle());
  EXPECT_FALSE(Served("Docs\\.profile"));

  ASSERT_TRUE(Core().SetShowHidden(1));
  EXPECT_EQ(Core().GetShowHidden(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Served("Docs\\.profile"); }));
  ASSERT_TRUE(WorkersIdle());
  ASSERT_TRUE(Core().SetShowHidden(0));
  ASSERT_TRUE(WaitUntil([&] { return !Served("Docs\\.profile"); }));
}

TEST_F(ShareServices, SettingTheDownloadFolderLoadsAndWatchesIt) {
  SignIn();
  ASSERT_TRUE(WorkersIdle());
  const std::string toMe = MakeFolder("Incoming");
  Write(toMe + "/bob/old.txt", "old");
  ASSERT_EQ(Core().OnCopyData(*platform::MakeControlRequest(platform::kControlDownloadFolder, toMe)), 1);
  ASSERT_TRUE(WaitUntil([&] { return Browse().GetToMeDir() == toMe; }));
  ASSERT_TRUE(WaitUntil([&] { return Core().IsWatchingShareFolder(toMe, SharesController::kDownloadFolder); }));
  ASSERT_TRUE(WorkersIdle());
  EXPECT_TRUE(Browse().FindToMeFile(toMe + "/bob/old.txt", "", 3));

  // A download arriving later reaches the mirror through the watcher.
  Write(toMe + "/bob/new.txt", "new!");
  ASSERT_TRUE(TickUntil([&] { return Browse().FindToMeFile(toMe + "/bob/new.txt", "", 4); }));
  BrowseEntry entry;
  entry.path = "new.txt";
  entry.size = 4;
  EXPECT_TRUE(Core().IsFileDownloaded("bob", entry, ""));
  // Deleted, it is no longer downloaded, before the watcher's turn tells the index.
  fs::remove(toMe + "/bob/new.txt");
  EXPECT_TRUE(Browse().FindToMeFile(toMe + "/bob/new.txt", "", 4));
  EXPECT_FALSE(Core().IsFileDownloaded("bob", entry, ""));
  Write(toMe + "/bob/new.txt", "new!");
  entry.path = "..\\bob\\new.txt";
  EXPECT_FALSE(Core().IsFileDownloaded("bob", entry, ""));
  EXPECT_EQ(Core().GetDownloadPath("bob\\new.txt", ""), toMe + "/bob/new.txt");
  EXPECT_EQ(Core().GetDownloadPath("bob\\..\\..\\x", ""), "");

  std::string path = "Bob\\Photos\\2008\\a.jpg";
  ASSERT_TRUE(Core().CreateDownloadFolders(path));
  EXPECT_EQ(path, toMe + "/Bob/Photos/2008/a.jpg");
  EXPECT_TRUE(fs::is_directory(toMe + "/Bob/Photos/2008"));
  path = "..\\escape\\a.jpg";
  EXPECT_FALSE(Core().CreateDownloadFolders(path));
  EXPECT_EQ(path, "..\\escape\\a.jpg") << "a refused path is left as it was";
  EXPECT_FALSE(fs::exists(m_folder.File("escape")));

  // The prefix and the suffix go round the whole picture name; a stranger's folder is named by the id.
  EXPECT_EQ(Core().GetAlbumFilePath("Trip", "x\\y\\p.jpg", "carol", true, false),
            toMe + "/Albums/carol/Trip/thumb_p.jpg.jpg");
  EXPECT_EQ(Core().GetAlbumFilePath("Trip", "p.jpg", "carol", false, true), toMe + "/Albums/carol/Trip/p.jpg");
  EXPECT_TRUE(fs::is_directory(toMe + "/Albums/carol/Trip"));
  EXPECT_EQ(Core().GetAlbumFilePath("..", "p.jpg", "carol", false, true), "");
  EXPECT_EQ(Core().GetAlbumFilePath("Trip", "p.jpg", "../evil", false, true), "");
}

// The shared folders and the download folder have watchers of their own;
// a folder can be both, and each watcher hears it until it stops itself.
TEST_F(ShareServices, ADownloadFolderThatIsSharedAsWellIsHeardByBothWatchers) {
  SignIn();
  ASSERT_TRUE(WorkersIdle());
  const std::string both = MakeFolder("Both");
  Write(both + "/bob/first.txt", "first");
  ASSERT_TRUE(SetDownloadFolder(both));
  ASSERT_TRUE(Core().AddShareFolder(both, 0, 1));
  ASSERT_TRUE(WaitUntil([&] { return Served("Both\\bob\\first.txt"); }));
  ASSERT_TRUE(WorkersIdle());
  ASSERT_TRUE(Core().IsWatchingShareFolder(both, SharesController::kSharedFolders));

  // The shares' watcher heard a file once its change is queued: no tick
  // runs meanwhile, so no poll of the shared roots finds it instead.
  auto sharesHear = [&](const std::string& path) {
    const std::size_t before = Shares().QueuedChangeCount();
    Write(path, "new");
    return WaitUntil([&] { return Shares().QueuedChangeCount() > before; }, std::chrono::seconds(20));
  };
  EXPECT_TRUE(sharesHear(both + "/bob/second.txt"));
  EXPECT_TRUE(TickUntil([&] { return Browse().FindToMeFile(both + "/bob/second.txt", "", 3); }))
      << "the download folder's watcher heard it";
  ASSERT_TRUE(WorkersIdle());

  // Another download folder: the shares' watch of the first one stays.
  ASSERT_TRUE(SetDownloadFolder(MakeFolder("Incoming")));
  EXPECT_TRUE(Core().IsWatchingShareFolder(both, SharesController::kSharedFolders));
  EXPECT_TRUE(sharesHear(both + "/third.txt"));
}

// A page that needs a friend's tree while a pass over the download folder
// holds it pauses the pass, which gives the friend's lock up meanwhile.
TEST_F(ShareServices, APageWaitingForAFriendsTreePausesTheDownloadFolderPass) {
  std::atomic<bool> holding{false};
  std::atomic<int> resumed{0};
  m_toMeWorker = [&](bool) {
    BrowseDb& browse = Browse();
    if (!browse.LockUser("bob", true)) return;
    holding = true;
    for (int step = CheckStopOrPause(); step != 1; step = CheckStopOrPause()) {
      // A pause gave the lock up: the pass takes it again and goes on.
      if (step == 2) {
        ++resumed;
        if (!browse.LockUser("bob", true)) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    browse.UnlockUser("bob", true);
  };
  SignIn();
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));

  // The page's request runs on a thread of its own, so that a wait that
  // never ends can be stopped and the test fail instead of hanging.
  std::atomic<bool> pageLocked{false};
  auto page = StartThread("test-page", [&] {
    BrowseDb::ScopedUserLock lock(Browse(), "bob", false);
    pageLocked = lock.Locked();
  });
  ASSERT_TRUE(page);
  const bool served = WaitUntil([&] { return pageLocked.load(); }, std::chrono::seconds(20));
  if (!served) page->Stop();
  page->Wait();
  EXPECT_TRUE(served) << "the paused pass kept the friend's lock";
  EXPECT_TRUE(WaitUntil([&] { return resumed.load() > 0; })) << "the pass goes on after the page";
}

// The deferred update of the download folder counts its ticks only while
// no pass over the folder runs.
TEST_F(ShareServices, TheDeferredDownloadFolderUpdateWaitsWhileAPassRuns) {
  std::atomic<int> updates{0};
  m_toMeWorker = [&](bool full) {
    if (full) {
      Core().UpdateToMeFiles(true);
    } else {
      ++updates;
    }
  };
  SignIn();
  ASSERT_TRUE(WorkersIdle());
  ASSERT_TRUE(Core().RequestToMeUpdate(false));
  Browse().ToMePassFlag() = 1;  // as while a pass runs
  for (int tick = 0; tick < 200; ++tick) Core().TimerTick();
  ASSERT_TRUE(WorkersIdle());
  EXPECT_EQ(updates.load(), 0) << "the update started while a pass ran";
  Browse().ToMePassFlag() = 0;
  EXPECT_TRUE(TickUntil([&] { return updates.load() == 1; }));
}

// Sharing a folder again is no failure: it says so once and changes nothing.
TEST_F(ShareServices, SharingAFolderThatIsSharedAlreadyChangesNothing) {
  const std::string folder = SignInWithFolder("Twice", {{"a.txt", "a"}});
  ASSERT_TRUE(Core().AddShareFolder(folder, 0, 1));
  ASSERT_TRUE(WaitUntil([&] { return Served("Twice\\a.txt"); }));
  ASSERT_TRUE(WorkersIdle());
  const int rolledBack = Logged("Transaction rolled back");
  const std::size_t queued = Shares().QueuedChangeCount();

  EXPECT_TRUE(Core().AddShareFolder(folder, 0, 1));
  EXPECT_EQ(Logged(folder + " is shared already"), 1);
  EXPECT_EQ(Logged("Transaction rolled back"), rolledBack);
  EXPECT_EQ(Logged("could not share"), 0);
  EXPECT_EQ(Shares().QueuedChangeCount(), queued);
  EXPECT_FALSE(Running("^db-fromme-"));
}

// Temporaries of writers killed mid-way in the session's folders go at the
// next sign-in; the user's own files in a group folder stay.
TEST_F(ShareServices, SignInClearsWhatDeadWritersLeftInTheSessionFolders) {
  SignIn();
  ASSERT_TRUE(WorkersIdle());
  SettingsStore* store = Core().GetDatabase()->GetTable<SettingsStore>();
  const std::string server = store->GetServerDir();
  const std::string album = store->GetAlbumsDir() + "/Trip";
  const std::string group = store->GetFromMeDir() + "/Work";
  Core().DeviceDisconnect(1);

  const pid_t dead = DeadProcessId();
  const std::vector<std::string> leftovers = {server + "/" + WriterTemporaryName("memberInfo.xml", dead),
                                              album + "/" + WriterTemporaryName("copy_a.jpg", dead),
                                              group + "/" + WriterTemporaryName("readme.txt", dead)};
  const std::string usersOwn = group + "/" + WriterTemporaryName("notes.txt", dead);
  for (const std::string& path : leftovers) Write(path, "part");
  Write(usersOwn, "mine");
  SignIn();
  for (const std::string& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(usersOwn));
}

// Which events are worth a pass; the databases decide the rest.
TEST_F(ShareServices, DispatchDropsWhatNoPassWouldIndex) {
  const std::string folder = SignInWithFolder("Plain", {{".hidden", "h"}, {"seen.txt", "s"}, {"~draft.txt", "d"}});
  struct Case {
    const char* name;
    std::string path;
    int kind;
    int showHidden;
    bool queued;
  };
  const Case cases[] = {
      {"hidden file added, hidden not shown", folder + "/.hidden", ChangeEvent::kFileAdded, 0, false},
      {"hidden file added, hidden shown", folder + "/.hidden", ChangeEvent::kFileAdded, 1, true},
      {"ordinary file modified", folder + "/seen.txt", ChangeEvent::kFileModified, 0, true},
      {"excluded file added", folder + "/~draft.txt", ChangeEvent::kFileAdded, 0, false},
      {"vanished file modified", folder + "/gone.txt", ChangeEvent::kFileModified, 0, false},
      {"vanished folder changed", folder + "/gone", ChangeEvent::kFolderModified, 0, false},
      {"removed with an excluded name", folder + "/~gone.txt", ChangeEvent::kFileRemoved, 0, false},
      {"removed ordinary file", folder + "/gone.txt", ChangeEvent::kFileRemoved, 0, true},
      {"share added", folder, ChangeEvent::kSharedFolderAdded, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the setting, not a reload: the reload would take the queue.
    ASSERT_TRUE(Core().GetDatabase()->GetTable<SettingsStore>()->SetShowHidden(c.showHidden));
    const std::size_t before = Shares().QueuedChangeCount();
    auto event = std::make_shared<ChangeEvent>(ChangeEvent{c.path, c.kind, 0});
    EXPECT_EQ(Core().QueueShareTask(event, false), c.queued);
    EXPECT_EQ(Shares().QueuedChangeCount(), before + (c.queued ? 1 : 0));
  }
  // A wake-up is not queued but still asks for the update; a nick change goes to the download folder's queue.
  EXPECT_TRUE(Core().QueueShareTask(std::make_shared<ChangeEvent>(ChangeEvent{"", ChangeEvent::kWakeUp, 0}), false));
  EXPECT_TRUE(Core().QueueToMeTask(
      std::make_shared<ChangeEvent>(ChangeEvent{"bob\\bobby", ChangeEvent::kNickChanged, 0}), false));
  EXPECT_TRUE(Core().QueueShareTask(nullptr, false));
  EXPECT_FALSE(Running("^db-fromme-update")) << "nothing starts before the timer's step";
}

// A renamed friend's downloads and album pictures move with the nick; where
// the new nick's folders exist already, the old ones stay and the pictures
// are still found there.
TEST_F(ShareServices, ARenamedFriendsFoldersFollowTheNickOrStayWhereTheyAreFound) {
  SignIn();
  ASSERT_TRUE(WorkersIdle());
  const std::string downloads = MakeFolder("Downloads");
  ASSERT_TRUE(SetDownloadFolder(downloads));
  ContactInfo bob;
  bob.userid = "bob";
  ASSERT_TRUE(Core().GetDatabase()->GetTable<KyContactList>()->GetUserInfo(bob));
  const std::string nick = bob.nick;
  Write(downloads + "/" + nick + "/Music/a.mp3", "a");
  Write(downloads + "/Albums/" + nick + "/Trip/p.jpg", "p");
  // Renamed as the service tells it; the download folder's worker has its turn.
  auto rename = [&](const std::string& to, const std::function<bool()>& done) {
    ContactInfo renamed = bob;
    renamed.nick = to;
    Core().CheckNickname(renamed);
    EXPECT_EQ(Core().GetContactNick("bob"), to);
    EXPECT_TRUE(TickUntil(done));
    EXPECT_TRUE(WorkersIdle());
  };

  rename("Bobby", [&] { return fs::exists(downloads + "/Bobby/Music/a.mp3"); });
  EXPECT_TRUE(fs::exists(downloads + "/Bobby/Music/a.mp3"));
  EXPECT_FALSE(fs::exists(downloads + "/" + nick));
  EXPECT_EQ(Core().GetAlbumFilePath("Trip", "p.jpg", "bob", false, false), downloads + "/Albums/Bobby/Trip/p.jpg");
  EXPECT_TRUE(fs::exists(downloads + "/Albums/Bobby/Trip/p.jpg"));
  EXPECT_FALSE(fs::exists(downloads + "/Albums/" + nick));

  // Folders of the next nick are there already: both renames are refused and logged.
  fs::create_directories(downloads + "/Rob");
  fs::create_directories(downloads + "/Albums/Rob");
  rename("Rob", [&] { return Logged("The download folder of Bobby keeps its name after the rename to Rob") > 0; });
  EXPECT_TRUE(fs::exists(downloads + "/Bobby/Music/a.mp3"));
  EXPECT_EQ(Core().GetAlbumFilePath("Trip", "p.jpg", "bob", false, false), downloads + "/Albums/Bobby/Trip/p.jpg");
  EXPECT_GE(Logged("The download folder of Bobby keeps its name after the rename to Rob"), 1);
  EXPECT_GE(Logged("ALBUMS: the album pictures of Rob stay in Albums/Bobby"), 1);
}

TEST_F(ShareServices, SignedOutTheServicesRefuseWithoutTouchingAnything) {
  const std::string folder = MakeFolder("Early");
  EXPECT_FALSE(Core().AddShareFolder(folder, 0, 1));
  EXPECT_FALSE(
      Core().QueueShareTask(std::make_shared<ChangeEvent>(ChangeEvent{folder, ChangeEvent::kFolderModified, 0}), true));
  EXPECT_FALSE(Core().WatchShareFolder(folder, SharesController::kSharedFolders));
  EXPECT_FALSE(Core().SetShowHidden(1));
  std::string path = "Bob\\a.jpg";
  EXPECT_FALSE(Core().CreateDownloadFolders(path));
  EXPECT_EQ(Core().GetSharedFilePath("Early\\a.txt"), "");

  // A share request from the file manager is kept and carried out at the sign-in.
  Write(folder + "/a.txt", "a");
  ASSERT_EQ(Core().OnCopyData(*platform::MakeControlRequest(platform::kControlShareAnsi, folder)), 1);
  SignIn();
  ASSERT_TRUE(WaitUntil([&] { return Served("Early\\a.txt"); }));
}

// Sign-out while the load scans a large tree: it stops, nothing stays held,
// and the next session's load finishes the scan.
TEST_F(ShareServices, SignOutDuringALoadLeavesNothingHeldAndTheNextSignInFinishes) {
  constexpr int kFiles = 20000;
  const std::string folder = MakeFolder("Big");
  for (int i = 0; i < kFiles; ++i) {
    Write(folder + "/d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".txt", std::to_string(i));
  }
  SignIn();
  ASSERT_TRUE(WorkersIdle());
  ASSERT_TRUE(Core().AddShareFolder(folder, 0, 0));
  ASSERT_TRUE(Core().StartFromMeLoad());
  ASSERT_TRUE(WaitUntil([&] { return !Core().AreSharesReady(); }));

  Core().DeviceDisconnect(1);
  EXPECT_EQ(Logged("UpdateFromMeFiles: Stopped"), 1) << "the sign-out came during the scan";
  EXPECT_FALSE(Running("^db-"));
  EXPECT_TRUE(Core().AreSharesReady());
  if (Core().SharesLock().TryLock()) {
    Core().SharesLock().Unlock();
  } else {
    ADD_FAILURE() << "the shares lock is still held";
  }
  EXPECT_FALSE(Core().IsWatchingShareFolder(folder, SharesController::kSharedFolders));

  SignIn();
  std::int32_t folders = 0;
  std::int32_t files = 0;
  std::int64_t bytes = 0;
  ASSERT_TRUE(WaitUntil([&] { return Shares().GetShareTotals(folder, folders, files, bytes) && files == kFiles; },
                        std::chrono::seconds(240)));
  ASSERT_TRUE(WorkersIdle());
  EXPECT_TRUE(Core().IsWatchingShareFolder(folder, SharesController::kSharedFolders));
}

}  // namespace
