// Two clients in one process, each with its own configuration folder, and
// scripted clients, against the local service on loopback: a friend's
// listing travels in pieces, arrives whole and is read into the browse
// database, the next browse asks only for what changed; pieces asked for
// again come again; whatever a hostile peer sends is refused and writes
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <new>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "base/Compression.h"
#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "client/KyCoreBrowseSearchView.h"
#include "client/KyCoreTransfersView.h"
#include "client/BrowseParseSink.h"
#include "client/NotificationManager.h"
#include "client/ResultChunkStore.h"
#include "peers/BrowseDb.h"
#include "peers/BrowseEntry.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/FileKeyValueStore.h"
#include "platform/HeadlessDesktopUi.h"
#include "settings/SettingsStore.h"
#include "shares/BrowseXml.h"
#include "shares/ListedNumbers.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbWriteLock.h"
#include "storage/SqlStatement.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/local-service/LocalService.h"
#include "platform/TcpListener.h"
#include "transfer/PeerOpening.h"
#include "transfer/TransferThread.h"
#include "transfer/TransferTypes.h"

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

std::string Unpacked(const Message& message) {
  std::string text;
  EXPECT_TRUE(UncompressString(message.GetString("data").GetString(), text));
  return text;
}

// Every file below the folder whose name holds part.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// The client's own sink, which also remembers each friend's last complete
// listing as it was handed on.
class RecordingSink : public BrowseParseSink {
 public:
  struct Listing {
    std::string path;
    std::string text;
    std::uint64_t bytes = 0;
  };
  bool OnListingComplete(KyCore& core, const std::string& userId, const std::string& path,
                         std::uint64_t bytes) override {
    {
      MutexLock lock(m_mutex);
      m_listings[userId] = Listing{path, ReadFileBytes(path), bytes};
    }
    return BrowseParseSink::OnListingComplete(core, userId, path, bytes);
  }
  std::optional<Listing> LastListing(const std::string& userId) const {
    MutexLock lock(m_mutex);
    auto found = m_listings.find(userId);
    if (found == m_listings.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable Mutex m_mutex;
  std::map<std::string, Listing> m_listings GUARDED_BY(m_mutex);
};

// The tests' environment, which can make the next read of a friend's
// listing throw as a read that runs out of memory does: the read's first
// look at the clock throws.
class BrowseTestEnv : public FakeEnv {
 public:
  SteadyTime SteadyNow() override {
    if (GetCurrentThreadName().starts_with(BrowseParseSink::kWorkerPrefix) && m_failRead.exchange(false)) {
      throw std::bad_alloc();
    }
    return FakeEnv::SteadyNow();
  }
  void FailNextRead() { m_failRead = true; }

 private:
  std::atomic<bool> m_failRead{false};
};

// One client, with its listing sink.
struct Client : inprocess::Peer {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

class BrowseFriends : public ::testing::Test {
 protected:
  BrowseFriends() {
    inprocess::PrepareProgramFolder(m_env);
    // carol and mallory are scripted; "../evil" is a hostile account name.
    m_service = inprocess::StartService(m_folder,
                                        "alice hash-a bob,mallory,../evil\nbob hash-b carol\ncarol hash-c\n"
                                        "mallory hash-m\n../evil hash-e\n",
                                        1);  // a "ping" every 4 ticks
    EXPECT_TRUE(m_service);
  }
  ~BrowseFriends() override {
    m_bob.Close();
    m_alice.Close();
    m_service.reset();
  }

  // A client signed in as user, with its own configuration folder.
  KyCore& SignIn(Client& client, const std::string& user, const std::string& hash) {
    EXPECT_TRUE(inprocess::SignIn(m_env, *m_service, client, user, hash,
                                  [&](KyCore::Services& services) { services.browseListingSink = client.sink; }));
    return *client.core;
  }

  // bob shares a folder of `files` files, in folders of a hundred, with all
  // his friends; the bytes shared. bob's deletions are known from now on:
  // what a long-running client's first purge of deleted rows records, and
  // what an incremental answer needs.
  std::int64_t ShareFiles(int files) {
    EXPECT_EQ(Bob().GetDatabase()->GetTable<SettingsStore>()->GetValidBrowse(), m_env.UnixTime());
    const std::string folder = m_folder.File("bob-shared");
    std::int64_t bytes = 0;
    for (int i = 0; i < files; ++i) bytes += AddBobFile(BobsFilePath(i));
    EXPECT_TRUE(inprocess::ShareWithAllFriends(Bob(), folder));
    return bytes;
  }
  // File i of the share, below the share's folder.
  static std::string BobsFilePath(int i) {
    return "folder " + std::to_string(i / 100) + "/file " + std::to_string(i) + ".txt";
  }
  // The same file as alice's tree of bob names it.
  static std::string TreePath(const std::string& below) {
    std::string path = "bob-shared\\" + below;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  static std::string ContentOf(const std::string& below) { return "content of " + below; }
  std::int64_t AddBobFile(const std::string& below) {
    const std::string path = m_folder.File("bob-shared") + "/" + below;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, ContentOf(below));
    return static_cast<std::int64_t>(ContentOf(below).size());
  }
  void RescanBob() {
    MutexLock scan(Bob().SharesLock());
    EXPECT_TRUE(Bob().GetDatabase()->GetTable<SharesDb>()->RescanAll(false));
  }
  // Alice asks bob and waits until his listing is read (or refused), the
  // request is over and so is the work that follows the read.
  void BrowseBob(bool full, bool fromShare = false) {
    ASSERT_TRUE(Alice().RequestBrowse("bob", fromShare, full));
    ASSERT_TRUE(WaitForBrowseOver("bob"));
  }
  // Alice asks a scripted friend, which answers with the listing in one
  // piece, and waits as BrowseBob does.
  void BrowseScripted(RawServiceClient& peer, const std::string& user, const std::string& listing,
                      bool fromShare = false) {
    ASSERT_TRUE(Alice().RequestBrowse(user, fromShare, true));
    ASSERT_FALSE(peer.ReadUntil("browse_request").empty());
    ASSERT_TRUE(peer.Send(Piece("alice", 1, CompressString(listing))));
    ASSERT_TRUE(WaitForBrowseOver(user));
  }
  bool WaitForBrowseOver(const std::string& user) {
    KyCore::BrowseRequestState state;
    return WaitUntil([&] {
      return !Alice().GetBrowseRequestState(user, state) &&
             !ThreadRegistry::Instance().IsThreadRunning(std::string(BrowseParseSink::kWorkerPrefix) + user);
    });
  }
  BrowseDb& AliceBrowse() { return *Alice().GetDatabase()->GetTable<BrowseDb>(); }
  ContactInfo AliceContact(const std::string& user) {
    ContactInfo contact;
    contact.Reset(user);
    EXPECT_TRUE(Alice().GetDatabase()->GetTable<KyContactList>()->GetUserInfo(contact));
    return contact;
  }
  // bob's entry at path in alice's browse database.
  BrowseEntry BobsEntry(const std::string& path) {
    BrowseEntry entry;
    EXPECT_TRUE(AliceBrowse().FindEntry(AliceContact("bob").nick, path, entry)) << path;
    return entry;
  }
  // What bob's client lists for a friend who never browsed him.
  std::string BobsListingFor(const std::string& user) {
    std::vector<std::string> lines;
    EXPECT_TRUE(Bob().GetDatabase()->GetTable<SharesDb>()->GenerateBrowseAnswer(user, -1, "", lines));
    return Joined(lines);
  }
  std::string ServerDir(KyCore& core) { return core.GetDatabase()->GetTable<SettingsStore>()->GetServerDir(); }

  RawServiceClient& Scripted(std::unique_ptr<RawServiceClient>& client, const std::string& user,
                             const std::string& hash) {
    client = std::make_unique<RawServiceClient>();
    EXPECT_TRUE(client->Connect(m_service->BoundPorts().at(0)));
    EXPECT_FALSE(client->SignOn(user, hash).empty());
    return *client;
  }
  static Message To(const std::string& name, const std::string& user) {
    Message message(name);
    message.SetString("to", user);
    return message;
  }
  static Message Piece(const std::string& user, std::int32_t number, const std::string& data) {
    Message message = To("browse_result", user);
    message.SetLong("chunk_no", number);
    message.SetString("data", data);
    return message;
  }

  KyCore& Alice() { return *m_alice.core; }
  KyCore& Bob() { return *m_bob.core; }

  // The client closed as a user closes it, and started and signed in again.
  KyCore& Restart(Client& client, const std::string& user, const std::string& hash) {
    client.core->RequestClose();
    client.loop->RunPending();
    client.core.reset();
    client.loop = std::make_unique<FakeEventLoop>();
    client.control = std::make_shared<FakeControlState>();
    return SignIn(client, user, hash);
  }
  // name:active of alice's downloads from bob, in queue order.
  std::string AlicesQueue() {
    std::string shape;
    for (const TransferQueueEntry& entry : Alice().Transfers().Queue().Entries(TransferQueueKey{"bob", 2})) {
      shape += entry.name + ":" + std::to_string(entry.active) + " ";
    }
    return shape;
  }
  int AlicesStatus(const std::string& name) {
    return inprocess::HistoryStatus(Alice(), 1, name, "bob");
  }
  void ChooseFromTray(Client& client, int command) {
    ASSERT_TRUE(client.desktop->ChooseMenuCommand(command));
    client.loop->RunPending();
  }

  BrowseTestEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  Client m_alice;
  Client m_bob;
};

TEST_F(BrowseFriends, AFriendsListingOfAThousandFilesArrivesInPiecesAndIsReadIntoTheBrowseDatabase) {
  SignIn(m_bob, "bob", "hash-b");
  const std::int64_t shared = ShareFiles(1000);
  SignIn(m_alice, "alice", "hash-a");
  const std::string nick = AliceContact("bob").nick;
  ASSERT_FALSE(nick.empty());

  KyCore::BrowseRequestState state;
  {
    // While alice's tree of bob is busy the listing waits, read in full: the page sees "parsing".
    BrowseDb::ScopedUserLock busy(AliceBrowse(), nick, false, BrowseDb::NewLockToken());
    ASSERT_TRUE(busy.Locked());
    ASSERT_TRUE(Alice().RequestBrowse("bob", false, true));
    EXPECT_TRUE(Alice().GetBrowseRequestState("bob", state));
    EXPECT_FALSE(Alice().RequestBrowse("bob", false, true)) << "one request at a time";
    ASSERT_TRUE(WaitUntil([&] { return m_alice.sink->LastListing("bob").has_value(); }));
    ASSERT_TRUE(Alice().GetBrowseRequestState("bob", state));
    EXPECT_EQ(state.complete, 1u);
    EXPECT_EQ(state.receiving, 1u);
    EXPECT_EQ(Alice().GetBrowseProgress("bob"), 0.0) << "no pieces are awaited any more";
    EXPECT_FALSE(Alice().RequestBrowse("bob", false, true)) << "no new request while the listing is read";
  }
  ASSERT_TRUE(WaitUntil([&] { return !Alice().GetBrowseRequestState("bob", state); })) << "done once it is read";

  const auto listing = m_alice.sink->LastListing("bob");
  EXPECT_EQ(listing->path, ServerDir(Alice()) + "/bob_browse.xml");
  EXPECT_EQ(listing->bytes, listing->text.size());
  EXPECT_GT(listing->text.size(), 3u * 32256u) << "more than three pieces";
  EXPECT_EQ(listing->text, BobsListingFor("alice"));

  // bob's tree as alice's pages show it: every file new, the folder's totals right.
  const BrowseEntry share = BobsEntry("bob-shared");
  EXPECT_EQ(share.type, BrowseEntry::kFolder);
  EXPECT_EQ(share.files, 1000);
  EXPECT_EQ(share.folders, 10);
  EXPECT_EQ(share.size, shared);
  const BrowseEntry folder = BobsEntry(TreePath("folder 5"));
  EXPECT_EQ(folder.type, BrowseEntry::kFolder);
  EXPECT_EQ(folder.files, 100);
  EXPECT_EQ(folder.folders, 0);
  for (int i : {0, 500, 999}) {
    const BrowseEntry file = BobsEntry(TreePath(BobsFilePath(i)));
    EXPECT_EQ(file.type, BrowseEntry::kFile) << i;
    EXPECT_EQ(file.status, BrowseDb::kStatusNew) << i;
    EXPECT_EQ(file.size, static_cast<std::int64_t>(ContentOf(BobsFilePath(i)).size())) << i;
    EXPECT_FALSE(file.hash.empty()) << i;
  }
  EXPECT_GT(AliceContact("bob").last_browse, 0) << "a complete listing records its browse time";

  // bob stamped the listing on alice's contact row.
  ContactInfo seen;
  seen.Reset("alice");
  ASSERT_TRUE(Bob().GetDatabase()->GetTable<KyContactList>()->GetUserInfo(seen));
  EXPECT_GT(seen.valid_browse, 0);
}

TEST_F(BrowseFriends, TheNextBrowseListsOnlyWhatChangedAndKeepsTheRestOfTheTree) {
  SignIn(m_bob, "bob", "hash-b");
  const std::int64_t shared = ShareFiles(1000);
  SignIn(m_alice, "alice", "hash-a");
  // A listing holds what was added after the browse time it answers; whole seconds.
  m_env.Advance(std::chrono::seconds(10));
  BrowseBob(true);
  const std::int64_t firstBrowse = AliceContact("bob").last_browse;
  ASSERT_GT(firstBrowse, 0);

  m_env.Advance(std::chrono::seconds(10));
  const std::int64_t added = AddBobFile("folder 3/a new file.txt");
  RescanBob();
  m_env.Advance(std::chrono::seconds(10));
  BrowseBob(false);

  // Only the folder that changed is listed again.
  const std::string incremental = m_alice.sink->LastListing("bob")->text;
  EXPECT_NE(incremental.find("incremental=\"1\""), std::string::npos) << "alice sent her last browse time";
  EXPECT_NE(incremental.find("a new file.txt"), std::string::npos);
  EXPECT_EQ(incremental.find("file 500.txt"), std::string::npos) << "what alice has is not sent again";
  EXPECT_LT(incremental.size(), BobsListingFor("alice").size() / 5);

  EXPECT_EQ(BobsEntry(TreePath("folder 3/a new file.txt")).status, BrowseDb::kStatusNew);
  EXPECT_EQ(BobsEntry(TreePath(BobsFilePath(500))).status, BrowseDb::kStatusNew);
  EXPECT_EQ(BobsEntry(TreePath("folder 3")).files, 101);
  const BrowseEntry share = BobsEntry("bob-shared");
  EXPECT_EQ(share.files, 1001);
  EXPECT_EQ(share.folders, 10);
  EXPECT_EQ(share.size, shared + added);
  EXPECT_GT(AliceContact("bob").last_browse, firstBrowse);
}

TEST_F(BrowseFriends, ABrowseOnAShareNotificationShowsWhatIsNewOnce) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(10);
  SignIn(m_alice, "alice", "hash-a");
  m_env.Advance(std::chrono::seconds(10));
  BrowseBob(true);
  auto sharePopups = [&] {
    std::vector<platform::HeadlessDesktopUi::Popup> found;
    for (const auto& popup : m_alice.desktop->Popups()) {
      if (popup.kind == "content") found.push_back(popup);
    }
    return found;
  };
  EXPECT_TRUE(sharePopups().empty());

  m_env.Advance(std::chrono::seconds(10));
  const std::int64_t added = AddBobFile("new one.txt") + AddBobFile("new two.txt");
  RescanBob();
  m_env.Advance(std::chrono::seconds(10));
  BrowseBob(false, true);
  auto popups = sharePopups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_NE(popups[0].text.find("shares 2 files (" + std::to_string(added) + " bytes)"), std::string::npos)
      << popups[0].text;

  // Nothing new: no popup; a browse the user asked for shows none either.
  m_env.Advance(std::chrono::seconds(10));
  BrowseBob(false, true);
  AddBobFile("new three.txt");
  RescanBob();
  m_env.Advance(std::chrono::seconds(10));
  BrowseBob(false);
  EXPECT_EQ(sharePopups().size(), 1u);
}

TEST_F(BrowseFriends, DownloadsRefusedForTheirSizeAreQueuedAgainWithTheListedSize) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(10);
  SignIn(m_alice, "alice", "hash-a");
  {
    DbWriteLock lock(*Alice().GetDatabase());
    for (const auto& [name, status] : std::vector<std::pair<std::string, int>>{
             {TreePath(BobsFilePath(5)), 17}, {TreePath(BobsFilePath(6)), 2}, {TreePath("gone.txt"), 17}}) {
      SqlStatement insert(
          lock.Connection(),
          "INSERT INTO TransferHistory (name, user, up, size, status, type) VALUES (?1, 'bob', 0, 1, ?2, 2);",
          {name, std::int64_t{status}});
      ASSERT_TRUE(insert.Run());
    }
  }
  // The rows written behind the client's back reach its history with the next run.
  Restart(m_alice, "alice", "hash-a");
  LogCapture log;
  BrowseBob(true);
  const auto queued = Alice().Transfers().Queue().Entries(TransferQueueKey{"bob", 2});
  ASSERT_EQ(queued.size(), 1u) << "not refused for its size, or no longer shared: not queued";
  EXPECT_EQ(queued[0].name, TreePath(BobsFilePath(5)));
  EXPECT_EQ(queued[0].size, static_cast<std::int64_t>(ContentOf(BobsFilePath(5)).size())) << "the listed size";
  EXPECT_EQ(AlicesStatus(TreePath(BobsFilePath(5))), kTransferQueued);
  EXPECT_EQ(log.Count(TreePath("gone.txt") + " of bob is no longer shared"), 1);
}

// The feed's bulk download through the transfers pages' view: the files of
// a friend's folder that appeared within the window, from the folders below
// too, and only those not downloaded already.
TEST_F(BrowseFriends, TheNewFilesOfAFriendsFolderAreQueuedUnlessDownloaded) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(150);
  SignIn(m_alice, "alice", "hash-a");
  BrowseBob(true);
  const std::string nick = Alice().GetContactNick("bob");
  ASSERT_TRUE(
      Alice().OpenTable<BrowseDb>()->SetFileStatus(nick, TreePath(BobsFilePath(7)), BrowseDb::kStatusDownloaded));
  KyCoreTransfersView view(Alice());
  const std::int64_t now = m_env.UnixTime();
  struct Case {
    const char* name;
    std::int64_t start, end;
    std::string path;
    int files, folders;
  };
  const Case cases[] = {
      {"before anything was listed", now - 1000, now - 500, "bob-shared", 0, 0},
      {"a folder of the share", 0, now + 10, "bob-shared/folder 1", 50, 0},
      {"the share, its folders followed down", 0, now + 10, "bob-shared", 149, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    std::replace(path.begin(), path.end(), '/', '\\');
    int files = -1;
    int folders = -1;
    EXPECT_EQ(view.QueueNewFiles(c.start, c.end, "bob", path, files, folders), TransfersView::Queued::kQueued);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(folders, c.folders);
  }
  const auto queued = Alice().Transfers().Queue().Entries(TransferQueueKey{"bob", kTransferKindFile});
  EXPECT_EQ(queued.size(), 149u);
  for (const TransferQueueEntry& entry : queued) EXPECT_NE(entry.name, TreePath(BobsFilePath(7)));
  int files = 0;
  int folders = 0;
  EXPECT_EQ(view.QueueNewFiles(0, now, "nobody", "bob-shared", files, folders), TransfersView::Queued::kUnavailable);
}

// A file or folder the pages ask for is queued from the friend's read
// listing, or refused with the reason the page shows: no listing of the
// friend read yet, or a listing that no longer holds it. A file found by a
// search before the friend's listing was read is queued as found.
TEST_F(BrowseFriends, ADownloadFromTheBrowsePagesIsRefusedWithItsReason) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(3);
  SignIn(m_alice, "alice", "hash-a");
  KyCoreBrowseSearchView view(Alice());
  using Q = BrowseSearchView::Queued;
  int files = -1;
  int folders = -1;
  EXPECT_EQ(view.QueueFolder("bob", "bob-shared", 0, files, folders), Q::kNotListed);
  EXPECT_EQ(files, 0);
  EXPECT_EQ(view.QueueFile("bob", TreePath(BobsFilePath(0)), 5, 0, ""), Q::kQueued) << "as a search found it";
  BrowseBob(true);

  struct Case {
    const char* name;
    std::string user;
    std::string path;
    bool folder;
    Q queued;
    int files;
  };
  const Case cases[] = {
      {"a listed folder", "bob", TreePath("folder 0"), true, Q::kQueued, 3},
      {"a folder no longer listed", "bob", TreePath("folder 9"), true, Q::kGone, 0},
      {"a file asked for as a folder", "bob", TreePath(BobsFilePath(1)), true, Q::kGone, 0},
      {"a listed file", "bob", TreePath(BobsFilePath(2)), false, Q::kQueued, 0},
      {"a file no longer listed", "bob", TreePath("gone.txt"), false, Q::kGone, 0},
      {"a folder asked for as a file", "bob", TreePath("folder 0"), false, Q::kGone, 0},
      {"a friend never browsed", "mallory", "shared", true, Q::kNotListed, 0},
      {"someone who is no friend", "nobody", "shared\\a.txt", false, Q::kNotListed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files = -1;
    const Q queued = c.folder ? view.QueueFolder(c.user, c.path, 0, files, folders)
                              : view.QueueFile(c.user, c.path, 1, 0, "");
    EXPECT_EQ(queued, c.queued);
    if (c.folder) EXPECT_EQ(files, c.files);
  }
  const auto queued = Alice().Transfers().Queue().Entries(TransferQueueKey{"bob", kTransferKindFile});
  EXPECT_EQ(queued.size(), 3u);
  EXPECT_EQ(Alice().Transfers().Queue().Entries(TransferQueueKey{"nobody", kTransferKindFile}).size(), 0u);
}

// A friend's files queued from the browse database, by a subscription and by
// a folder asked for, stay queued across a restart of the client and obey
// pause, resume and remove, one by one and from the tray.
TEST_F(BrowseFriends, QueuedDownloadsSurviveARestartAndArePausedResumedAndRemoved) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(3);
  SignIn(m_alice, "alice", "hash-a");
  m_env.Advance(std::chrono::seconds(10));
  BrowseBob(true);
  ASSERT_TRUE(Alice().SetSubscribeLevel("bob", "bob-shared\\folder 0", 1));
  m_env.Advance(std::chrono::seconds(10));
  AddBobFile("folder 0/new.txt");
  RescanBob();
  m_env.Advance(std::chrono::seconds(10));
  BrowseBob(false);
  const std::string added = TreePath("folder 0/new.txt");
  EXPECT_EQ(AlicesQueue(), added + ":1 ") << "the new file of the subscribed folder";

  int count = 0;
  int folders = 0;
  ASSERT_TRUE(Alice().QueueFilesFromXml("bob", "bob-shared", 0, count, folders));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(folders, 1);
  const std::string one = TreePath(BobsFilePath(1));
  const std::string all = added + ":1 " + TreePath(BobsFilePath(0)) + ":1 " + one + ":1 " +
                          TreePath(BobsFilePath(2)) + ":1 ";
  EXPECT_EQ(AlicesQueue(), all) << "a file queued twice is one entry";

  Alice().ControlTransfer("bob", one, 0, 1, false);
  EXPECT_EQ(AlicesStatus(one), kTransferInactive);
  ChooseFromTray(m_alice, NotificationManager::kPauseTransfers);
  EXPECT_EQ(AlicesQueue().find(":1 "), std::string::npos) << AlicesQueue();

  // The next run finds every entry, still paused.
  Restart(m_alice, "alice", "hash-a");
  EXPECT_EQ(AlicesQueue().find(":1 "), std::string::npos) << AlicesQueue();
  EXPECT_EQ(AlicesQueue().size(), all.size());
  EXPECT_EQ(AlicesStatus(added), kTransferInactive);
  ChooseFromTray(m_alice, NotificationManager::kResumeTransfers);
  EXPECT_EQ(AlicesQueue(), all);
  EXPECT_EQ(AlicesStatus(added), kTransferQueued);

  // A removed entry takes its partial file with it, and nothing else.
  const std::string toMe = Alice().GetDatabase()->GetTable<SettingsStore>()->GetToMeDir();
  const std::string nick = Alice().GetContactNick("bob");
  ASSERT_FALSE(nick.empty());
  const std::string partial = toMe + "/" + nick + "/bob-shared/folder 0/file 1.txt.!qv";
  const std::string stray = toMe + "/file 1.txt.!qv";
  std::filesystem::create_directories(std::filesystem::path(partial).parent_path());
  ASSERT_TRUE(WriteFileBytes(partial, "part"));
  ASSERT_TRUE(WriteFileBytes(stray, "not bob's"));
  Alice().ControlTransfer("bob", one, 0, 2, false);
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_TRUE(std::filesystem::exists(stray));
  EXPECT_EQ(AlicesStatus(one), -1);
  // An entry of a friend without a nick (no contact) deletes nothing.
  TransferQueueEntry strange("file 1.txt", 10, 0);
  ASSERT_TRUE(Alice().QueueDownload("stranger", strange, false, false));
  ASSERT_TRUE(Alice().Transfers().RemoveQueueEntryForUser("stranger", "file 1.txt"));
  EXPECT_TRUE(std::filesystem::exists(stray));

  Restart(m_alice, "alice", "hash-a");
  EXPECT_EQ(AlicesQueue(), added + ":1 " + TreePath(BobsFilePath(0)) + ":1 " + TreePath(BobsFilePath(2)) + ":1 ");
}

// Files alice queued from bob's listing travel through alice's download
// thread and bob's upload thread, each client answering its thread: alice's
// friend folder of bob below her download folder, bob's shares checked for
// alice. A file bob changed since his listing is refused for its size.
TEST_F(BrowseFriends, QueuedFilesArriveThroughTheDownloadAndUploadThreads) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(3);
  SignIn(m_alice, "alice", "hash-a");
  BrowseBob(true);
  int count = 0;
  int folders = 0;
  ASSERT_TRUE(Alice().QueueFilesFromXml("bob", "bob-shared", 0, count, folders));
  ASSERT_EQ(count, 3);
  WriteFileBytes(m_folder.File("bob-shared") + "/" + BobsFilePath(2), "changed since the listing");

  const std::string program = m_env.Root() + "/program";
  std::filesystem::copy_file(inprocess::kCerts + "/transfer-cert.pem", program + "/cert.pem",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(inprocess::kCerts + "/transfer-key.pem", program + "/key1.pem",
                             std::filesystem::copy_options::overwrite_existing);
  const auto setup = [&](KyCore& core) {
    return TransferThread::Setup{{core.Transfers(), core, core.Xfers().TransferBandwidth()},
                                 TlsContext::ForServer(program).context,
                                 TlsContext::ForPeer(program).context,
                                 TlsContext::ForRelay(program).context,
                                 {},
                                 {}};
  };
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0).ok());
  auto down = TransferThread::StartDownload(setup(Alice()), {"bob", kTransferKindFile}, TransferWay::kDirect,
                                            {"127.0.0.1", listener.Port(), {}});
  ASSERT_TRUE(down);
  // Deadlines only a hang reaches: a busy machine under the sanitizers may take seconds to get here.
  platform::AcceptResult incoming = listener.Accept(platform::GetEnv().SteadyNow() + std::chrono::seconds(60));
  ASSERT_TRUE(incoming.result.ok());
  ASSERT_TRUE(ReadOpening(incoming.socket, platform::GetEnv().SteadyNow() + std::chrono::seconds(60)).ok());
  auto up = TransferThread::StartUpload(setup(Bob()), "", TransferWay::kDirect, {"", 0, std::move(incoming.socket)});
  ASSERT_TRUE(up);
  ASSERT_TRUE(down->WaitFor(std::chrono::seconds(60)));
  ASSERT_TRUE(up->WaitFor(std::chrono::seconds(60)));
  EXPECT_EQ(down->Result(), 1);
  EXPECT_EQ(up->Result(), 1);

  const std::string toMe = Alice().GetDatabase()->GetTable<SettingsStore>()->GetToMeDir();
  const std::string nick = Alice().GetContactNick("bob");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ReadFileBytes(toMe + "/" + nick + "/bob-shared/" + BobsFilePath(i)), ContentOf(BobsFilePath(i)));
    EXPECT_EQ(AlicesStatus(TreePath(BobsFilePath(i))), kTransferCompleted);
  }
  EXPECT_EQ(AlicesStatus(TreePath(BobsFilePath(2))), kTransferRefusedSizeMismatch);
  EXPECT_FALSE(std::filesystem::exists(toMe + "/" + nick + "/bob-shared/" + BobsFilePath(2)));
  EXPECT_EQ(AlicesQueue(), "");
  EXPECT_EQ(Bob().Xfers().TransferBandwidth().RunningKeys(true), 0u);
}

// Names that look like markup, or that begin with a character that turns
// the text around, are ordinary names on a Linux disk: the friend's listing
// carries them, is read whole, and the pages get them as text. A name that a
// friend's client lists though no path may hold it costs only its entry.
TEST_F(BrowseFriends, AListingWithNamesThatLookLikeMarkupIsReadWholeAndShowsThemAsText) {
  SignIn(m_bob, "bob", "hash-b");
  const std::vector<std::string> names = {"<img src=x onerror=alert(1)>.txt", "\"><svg onload=alert(2)>.txt",
                                          "<b onmouseover=alert(4)>dir/in.txt", "\xE2\x80\xAEtxt.exe"};
  for (const std::string& name : names) AddBobFile(name);
  ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), m_folder.File("bob-shared")));
  SignIn(m_alice, "alice", "hash-a");
  LogCapture log;
  BrowseBob(true);
  EXPECT_EQ(log.Count("the listing of bob is read"), 1);
  EXPECT_GT(AliceContact("bob").last_browse, 0);
  for (const std::string& name : names) EXPECT_EQ(BobsEntry(TreePath(name)).type, BrowseEntry::kFile) << name;
  EXPECT_EQ(BobsEntry("bob-shared").files, 4);

  KyCoreBrowseSearchView view(Alice());
  std::string shown;
  ASSERT_TRUE(view.GenerateBrowseXmlForFolder("bob", "bob-shared", 0, shown));
  for (const char* text : {"&lt;img src=x onerror=alert(1)&gt;.txt", "&quot;&gt;&lt;svg onload=alert(2)&gt;.txt",
                           "&lt;b onmouseover=alert(4)&gt;dir", "\xE2\x80\xAEtxt.exe"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  }
  for (const char* markup : {"<img", "<svg", "<b "}) EXPECT_EQ(shown.find(markup), std::string::npos) << markup;

  // A client that lists a name with a control character in it.
  std::unique_ptr<RawServiceClient> rawMallory;
  RawServiceClient& mallory = Scripted(rawMallory, "mallory", "hash-m");
  const std::string hash(32, 'a');
  const std::string listing = browse_xml::ResponseStartLine(1700000100, "u-1", false) +
                              browse_xml::ShareStartLine("music", "0", "2", "2", 1) +
                              browse_xml::FileLine("<i>a.mp3", "1", "1", hash, 1, false) +
                              browse_xml::FileLine("bell\x07.mp3", "1", "1", hash, 1, false) + browse_xml::kElementEnd +
                              browse_xml::kResponseEnd;
  BrowseScripted(mallory, "mallory", listing);
  EXPECT_EQ(log.Count("the listing of mallory is read"), 1);
  EXPECT_EQ(log.Count("BROWSE: Skipping a line of "), 1);
  const ContactInfo contact = AliceContact("mallory");
  EXPECT_EQ(contact.last_browse, 1700000100);
  BrowseEntry entry;
  EXPECT_TRUE(AliceBrowse().FindEntry(contact.nick, "music\\<i>a.mp3", entry));
}

TEST_F(BrowseFriends, AListingThatCannotBeReadWholeRecordsNoBrowseTime) {
  SignIn(m_alice, "alice", "hash-a");
  std::unique_ptr<RawServiceClient> rawMallory;
  RawServiceClient& mallory = Scripted(rawMallory, "mallory", "hash-m");
  struct Case {
    const char* name;
    std::string listing;
  };
  const std::string head = "<response browseTime=\"1700000100\" localUUID=\"u-1\" incremental=\"0\" >\n";
  const std::string share =
      "<file name=\"music\" type=\"share\" folders=\"0\" files=\"2\" size=\"3\" aTime=\"1700000000\">\n";
  const std::string file =
      "<file name=\"a.mp3\" type=\"file\" size=\"3\" mTime=\"1\" hash=\"0123456789abcdef0123456789abcdef\" "
      "aTime=\"1700000000\" />\n";
  for (const Case& c :
       {Case{"a share declaring more files than it lists", head + share + file + "</file>\n</response>\n"},
        Case{"a listing cut short", head + share + file},
        Case{"a line that is no element", head + share + file + "<file name=\"b\n</file>\n</response>\n"},
        Case{"a name that leaves its folder",
             head + "<file name=\"..\" type=\"share\" files=\"0\" aTime=\"1\">\n</file>\n</response>\n"}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    BrowseScripted(mallory, "mallory", c.listing);
    EXPECT_TRUE(m_alice.sink->LastListing("mallory").has_value()) << "handed on whole";
    EXPECT_EQ(AliceContact("mallory").last_browse, -1) << "the next browse asks for a full listing";
    EXPECT_EQ(log.Count("the listing of mallory was not read whole"), 1);
  }
}

// Sizes and times no file system holds are held at the reader's bounds: the
// listing is read whole, and the friend's times are checked before a window
// is taken off them.
TEST_F(BrowseFriends, AListingWithNumbersPastTheirBoundsIsReadWhole) {
  SignIn(m_alice, "alice", "hash-a");
  std::unique_ptr<RawServiceClient> rawMallory;
  RawServiceClient& mallory = Scripted(rawMallory, "mallory", "hash-m");
  const std::string most = "9223372036854775807";
  auto listing = [&](const std::string& browseTime, const std::string& size) {
    std::string text = "<response browseTime=\"" + browseTime + "\" localUUID=\"u-1\" incremental=\"0\" >\n"
                       "<file fid=\"music\" name=\"music\" folders=\"0\" files=\"2\" size=\"\" aTime=\"1\">\n";
    for (const char* name : {"a.mp3", "b.mp3"}) {
      text += "<file name=\"" + std::string(name) + "\" size=\"" + size + "\" mTime=\"" + most +
              "\" hash=\"0123456789abcdef0123456789abcdef\" aTime=\"" + most + "\" deleted=\"0\" />\n";
    }
    return text + "</file>\n</response>\n";
  };
  struct Case {
    const char* name;
    std::string listing;
    std::int64_t lastBrowse;
    std::int64_t size;
  };
  for (const Case& c : {Case{"a browse time before 1970", listing("-9223372036854775808", "5"), 0, 10},
                        Case{"sizes and times past 64 bits", listing(most, most), listed::kMaxTime,
                             2 * listed::kMaxSize}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Asked on a share notification, so the parse shows what is new since the last browse.
    BrowseScripted(mallory, "mallory", c.listing, true);
    EXPECT_EQ(log.Count("the listing of mallory is read"), 1);
    const ContactInfo contact = AliceContact("mallory");
    EXPECT_EQ(contact.last_browse, c.lastBrowse);
    BrowseEntry share;
    ASSERT_TRUE(AliceBrowse().FindEntry(contact.nick, "music", share));
    EXPECT_EQ(share.size, c.size);
  }
}

TEST_F(BrowseFriends, SigningOutWhileAListingIsReadEndsTheReadAndTheNextSessionReadsAgain) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(200);
  SignIn(m_alice, "alice", "hash-a");
  const std::string nick = AliceContact("bob").nick;
  {
    BrowseDb::ScopedUserLock busy(AliceBrowse(), nick, false, BrowseDb::NewLockToken());
    ASSERT_TRUE(busy.Locked());
    ASSERT_TRUE(Alice().RequestBrowse("bob", false, true));
    ASSERT_TRUE(WaitUntil([&] { return m_alice.sink->LastListing("bob").has_value(); }));
    KyCore::BrowseRequestState state;
    ASSERT_TRUE(Alice().GetBrowseRequestState("bob", state));
    ASSERT_EQ(state.complete, 1u);
    // The read is told to stop and ends before the database closes.
    Alice().DeviceDisconnect(1);
    EXPECT_FALSE(Alice().GetBrowseRequestState("bob", state));
    EXPECT_FALSE(Alice().GetDatabase()->IsInitialized());
  }
  const int lists = Alice().ContactListsReceived();
  Alice().Connect();
  // The contact list is read again at each sign-in; the contacts are there once it is in.
  ASSERT_TRUE(WaitUntil([&] {
    return Alice().IsConnected() && Alice().GetDatabase()->IsInitialized() && Alice().ContactListsReceived() > lists;
  }));
  EXPECT_TRUE(inprocess::ShareWorkersIdle());
  EXPECT_EQ(AliceContact("bob").last_browse, -1) << "the stopped read recorded no browse time";
  BrowseBob(false);
  EXPECT_EQ(BobsEntry("bob-shared").files, 200) << "nothing was left locked";
  EXPECT_GT(AliceContact("bob").last_browse, 0);
}

TEST_F(BrowseFriends, AReadThatCannotStartEndsTheRequest) {
  SignIn(m_alice, "alice", "hash-a");
  std::unique_ptr<RawServiceClient> rawMallory;
  RawServiceClient& mallory = Scripted(rawMallory, "mallory", "hash-m");
  ASSERT_TRUE(Alice().RequestBrowse("mallory", false, true));
  ASSERT_FALSE(mallory.ReadUntil("browse_request").empty());
  LogCapture log;
  m_env.FailThreadStarts("no threads left");
  ASSERT_TRUE(mallory.Send(Piece("alice", 1, CompressString("<response>\n</response>\n"))));
  KyCore::BrowseRequestState state;
  EXPECT_TRUE(WaitUntil([&] { return !Alice().GetBrowseRequestState("mallory", state); }));
  m_env.AllowThreadStarts();
  EXPECT_EQ(log.Count("the worker db-parse-mallory could not be started"), 1);
  EXPECT_TRUE(Alice().RequestBrowse("mallory", false, true)) << "the user may ask again at once";
}

TEST_F(BrowseFriends, AReadThatThrowsEndsTheRequestAndTheFriendCanBeBrowsedAgain) {
  SignIn(m_alice, "alice", "hash-a");
  std::unique_ptr<RawServiceClient> rawMallory;
  RawServiceClient& mallory = Scripted(rawMallory, "mallory", "hash-m");
  const std::string listing = "<response browseTime=\"1\" localUUID=\"u-1\" incremental=\"0\" >\n</response>\n";
  LogCapture log;
  m_env.FailNextRead();
  BrowseScripted(mallory, "mallory", listing);  // the request ends with the read
  EXPECT_EQ(log.Count("the read of mallory's listing ended early; its request is ended"), 1);
  EXPECT_EQ(log.Count("the listing of mallory is read"), 0);
  // The friend can be browsed again.
  BrowseScripted(mallory, "mallory", listing);
  EXPECT_EQ(log.Count("the listing of mallory is read"), 1);
}

TEST_F(BrowseFriends, APieceAskedForAgainComesAgainAndTheAnswerIsMadeOffTheProtocolThread) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(1000);
  std::unique_ptr<RawServiceClient> raw;
  RawServiceClient& carol = Scripted(raw, "carol", "hash-c");

  std::string listing;
  {
    // A scan holds the shares lock: bob's connection must go on all the same.
    MutexLock scan(Bob().SharesLock());
    ASSERT_TRUE(carol.Send(To("browse_request", "bob")));
    ASSERT_FALSE(carol.ReadUntil("albums_list_response").empty());
    // The pong may be handled before the tick that sent the ping has returned.
    LogCapture log;
    const std::string answered = "Server successfully responded to connection test.";
    bool pinged = false;
    for (int tick = 0; tick < 40 && !pinged; ++tick) {
      Bob().TimerTick();
      pinged = Bob().IsPingPending() || log.Count(answered) > 0;
    }
    ASSERT_TRUE(pinged);
    EXPECT_TRUE(log.WaitFor(answered, std::chrono::seconds(30))) << "the pong was handled while the lock was held";
    EXPECT_FALSE(Bob().IsPingPending());
  }
  auto first = carol.ReadUntil("browse_result");
  ASSERT_FALSE(first.empty());
  const std::int32_t total = static_cast<std::int32_t>(first.back().GetLong("chunk_no").GetValue());
  ASSERT_GT(total, 2);
  listing += Unpacked(first.back());
  std::string again;
  for (std::int32_t number = 1; number < total; ++number) {
    for (int ask = 0; ask < (number == 1 ? 2 : 1); ++ask) {
      Message next = To("browse_next_request", "bob");
      next.SetLong("chunk_no", number);
      ASSERT_TRUE(carol.Send(next));
      auto piece = carol.ReadUntil("browse_result");
      ASSERT_FALSE(piece.empty());
      EXPECT_EQ(piece.back().GetLong("chunk_no").GetValue(), number);
      if (ask == 1) {
        EXPECT_EQ(Unpacked(piece.back()), again) << "piece 1 asked for again is piece 1";
      } else {
        again = Unpacked(piece.back());
        listing += again;
      }
    }
  }
  EXPECT_EQ(listing, BobsListingFor("carol"));

  // Every piece went out; the last one, lost all the same, comes again.
  Message last = To("browse_next_request", "bob");
  last.SetLong("chunk_no", total - 1);
  ASSERT_TRUE(carol.Send(last));
  auto piece = carol.ReadUntil("browse_result");
  ASSERT_FALSE(piece.empty());
  EXPECT_EQ(piece.back().GetLong("chunk_no").GetValue(), total - 1);
  EXPECT_TRUE(listing.ends_with(Unpacked(piece.back())));
}

// A friend asking for the same piece again and again has it sent again only
// within its budget: bob's answers never swamp his own connection, the log
// counts the refusals instead of writing each, and the pieces the friend has
// not had yet still come. bob handles "browse_next_request" in order, so the
// answer to the last request shows that every one before it was handled.
TEST_F(BrowseFriends, AFloodOfRequestsForOnePieceIsSentOnlyWithinTheFriendsBudget) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(1000);
  std::unique_ptr<RawServiceClient> raw;
  RawServiceClient& carol = Scripted(raw, "carol", "hash-c");
  ASSERT_TRUE(carol.Send(To("browse_request", "bob")));
  const auto first = carol.ReadUntil("browse_result");
  ASSERT_FALSE(first.empty());
  ASSERT_GT(first.back().GetLong("chunk_no").GetValue(), 2);

  LogCapture log;
  constexpr int kFlood = 2000;
  auto next = [](std::int32_t number) {
    Message message = To("browse_next_request", "bob");
    message.SetLong("chunk_no", number);
    return message;
  };
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(carol.Send(next(1)));
  ASSERT_TRUE(carol.Send(next(2)));
  // After the answers within her budget, nothing comes until bob has handled
  // the whole flood: on two busy cores under the sanitizers that silence can
  // outlast the usual fail-safe, which is not what this test is about.
  carol.SetFailSafe(std::chrono::minutes(5));
  int ones = 0;
  for (;;) {
    auto piece = carol.Read();
    ASSERT_TRUE(piece) << "carol's connection ended";
    if (piece->GetName() != "browse_result") continue;
    const std::int32_t number = static_cast<std::int32_t>(piece->GetLong("chunk_no").GetValue());
    if (number == 2) break;
    EXPECT_EQ(number, 1);
    ++ones;
  }
  EXPECT_EQ(ones, 1 + ResultChunkStore::kRepeatsPerWindow);
  EXPECT_TRUE(Bob().IsConnected());
  EXPECT_EQ(log.Count("more refused requests from carol are only counted"), 1);
  EXPECT_LT(log.Count("browse results chunk number 1"), 3 * ResultChunkStore::kRepeatsPerWindow);

  // Once the window has ended, the timer sums it up.
  m_env.Advance(std::chrono::seconds(ResultChunkStore::kWindowSeconds));
  Bob().TimerTick();
  // Piece 1 was owed once, then sent again as often as the budget allows.
  EXPECT_TRUE(log.WaitFor(std::to_string(kFlood - 1 - ResultChunkStore::kRepeatsPerWindow) +
                              " requests for pieces of answers from carol were refused in 60 s",
                          std::chrono::seconds(30)));
}

TEST_F(BrowseFriends, AFriendAskingWhileTheSharesLoadIsToldIndexingAfterTheAlbumList) {
  SignIn(m_bob, "bob", "hash-b");
  Bob().SetSharesReady(false);
  std::unique_ptr<RawServiceClient> raw;
  RawServiceClient& carol = Scripted(raw, "carol", "hash-c");
  ASSERT_TRUE(carol.Send(To("browse_request", "bob")));
  const auto read = carol.ReadUntil("browse_result");
  ASSERT_GE(read.size(), 2u);
  EXPECT_EQ(read[read.size() - 2].GetName(), "albums_list_response");
  EXPECT_EQ(Unpacked(read[read.size() - 2]), "<stub></stub>");
  EXPECT_EQ(read.back().GetLong("chunk_no").GetValue(), 1);
  EXPECT_EQ(Unpacked(read.back()), browse_xml::kIndexingAnswer);
}

TEST_F(BrowseFriends, AFriendsAlbumListIsStoredOnlyAsPartOfItsAnswerToABrowse) {
  SignIn(m_alice, "alice", "hash-a");
  std::unique_ptr<RawServiceClient> raw;
  RawServiceClient& mallory = Scripted(raw, "mallory", "hash-m");
  auto albumList = [](const std::string& albums) {
    Message message = To("albums_list_response", "alice");
    message.SetString("data", CompressString(albums));
    return message;
  };
  auto albumNames = [&] {
    std::vector<std::string> names;
    for (const AlbumInfo& album : AliceBrowse().GetAlbumsOfUser("mallory")) names.push_back(album.name);
    return names;
  };
  const std::string small = CompressString("<response>\n</response>\n");

  // Asked: the list before the listing is stored.
  ASSERT_TRUE(Alice().RequestBrowse("mallory", false, true));
  ASSERT_FALSE(mallory.ReadUntil("browse_request").empty());
  ASSERT_TRUE(mallory.Send(albumList(R"(<file fid="Summer &amp; sea" caption="Beach" num="3" added="1700000000"/>)")));
  ASSERT_TRUE(mallory.Send(Piece("alice", 1, small)));
  ASSERT_TRUE(WaitForBrowseOver("mallory"));
  EXPECT_EQ(albumNames(), std::vector<std::string>{"Summer & sea"});

  // Unasked, once the browse is over: dropped. A drop cannot be waited for,
  // so the list is given time to arrive; arriving late only makes this pass.
  ASSERT_TRUE(mallory.Send(albumList(R"(<file fid="Unasked" num="1" added="1700000000"/>)")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(albumNames(), std::vector<std::string>{"Summer & sea"});
}

TEST_F(BrowseFriends, ABrowseRequestFromAStrangerIsRefusedAndLeavesNoContactRow) {
  SignIn(m_bob, "bob", "hash-b");
  std::unique_ptr<RawServiceClient> raw;
  RawServiceClient& carol = Scripted(raw, "carol", "hash-c");
  Message stranger("browse_request");
  stranger.SetString("from", "stranger");
  ASSERT_TRUE(m_service->SendToUser("bob", stranger));
  // bob handles messages in order: carol's answer comes after the stranger's refusal.
  ASSERT_TRUE(carol.Send(To("browse_request", "bob")));
  EXPECT_FALSE(carol.ReadUntil("browse_result").empty());

  KyContactList* contacts = Bob().GetDatabase()->GetTable<KyContactList>();
  ContactInfo row;
  row.Reset("stranger");
  EXPECT_FALSE(contacts->GetUserInfo(row));
  EXPECT_FALSE(contacts->IsInContactList("stranger"));
}

TEST_F(BrowseFriends, WhatAHostilePeerSendsIsRefusedAndWritesNothing) {
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_TRUE(Alice().GetDatabase()->GetTable<SettingsStore>()->SetInt64(KyCore::kBrowseListingLimitKey, 1 << 20));
  std::unique_ptr<RawServiceClient> rawMallory;
  std::unique_ptr<RawServiceClient> rawEvil;
  RawServiceClient& mallory = Scripted(rawMallory, "mallory", "hash-m");
  RawServiceClient& evil = Scripted(rawEvil, "../evil", "hash-e");
  const std::string server = ServerDir(Alice());
  const std::string small = CompressString("<response>\n</response>\n");

  // Nobody asked either of them. Both are refused before alice asks mallory:
  // handled after the request, mallory's would be taken as the answer.
  LogCapture log;
  ASSERT_TRUE(mallory.Send(Piece("alice", 1, small)));
  ASSERT_TRUE(evil.Send(Piece("alice", 1, small)));
  // By the connection's request tracker, or by the controller when the tracker
  // still expects a piece for an earlier controller at the same address.
  for (const std::string user : {"mallory", "../evil"}) {
    EXPECT_TRUE(WaitUntil([&] {
      return log.Count("chunk 1 from " + user + ": never asked for") + log.Count("m_mapBrowseChunksInfo for " + user) >
             0;
    })) << user;
  }
  // A name that would leave the user's folder is never asked.
  EXPECT_FALSE(Alice().RequestBrowse("../evil", false, true));

  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // the first carries the count
  };
  const std::string bomb = CompressString(std::string(2 << 20, '\0'));
  ASSERT_LT(bomb.size(), 8192u);
  for (const Case& c : {Case{"a bomb past the listing's limit", {bomb}},
                        Case{"a first piece that is not zlib", {"not zlib at all"}},
                        Case{"a damaged second piece", {small, small.substr(0, small.size() / 2)}}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Alice().RequestBrowse("mallory", false, true));
    ASSERT_FALSE(mallory.ReadUntil("browse_request").empty());
    ASSERT_TRUE(mallory.Send(Piece("alice", static_cast<std::int32_t>(c.pieces.size()), c.pieces[0])));
    if (c.pieces.size() > 1) {
      ASSERT_FALSE(mallory.ReadUntil("browse_next_request").empty());
      ASSERT_TRUE(mallory.Send(Piece("alice", 1, c.pieces[1])));
    }
    KyCore::BrowseRequestState state;
    EXPECT_TRUE(WaitUntil([&] { return !Alice().GetBrowseRequestState("mallory", state); }))
        << "the browse failed and ended";
    EXPECT_FALSE(m_alice.sink->LastListing("mallory").has_value()) << "never handed on as complete";
  }
  // Once the service has passed everything on, a good listing comes after it
  // on alice's connection: every hostile piece has been handled by then.
  ASSERT_TRUE(evil.Drain().has_value());
  ASSERT_TRUE(Alice().RequestBrowse("mallory", false, true));
  ASSERT_FALSE(mallory.ReadUntil("browse_request").empty());
  ASSERT_TRUE(mallory.Send(Piece("alice", 1, small)));
  ASSERT_TRUE(WaitUntil([&] { return m_alice.sink->LastListing("mallory").has_value(); }));
  EXPECT_EQ(FilesNamed(m_env.Root(), "_browse.xml"), std::vector<std::string>{server + "/mallory_browse.xml"});
  EXPECT_TRUE(FilesNamed(m_env.Root(), "evil").empty());
  EXPECT_TRUE(FilesNamed(m_folder.path(), "evil").empty());
  EXPECT_FALSE(m_alice.sink->LastListing("../evil").has_value());
}

}  // namespace
