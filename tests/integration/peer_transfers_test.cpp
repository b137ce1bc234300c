// Two clients in one process and the local service: files queued from a
// friend's listing arrive by themselves, by each of the three ways the
// service's switch forces (direct, a connect-back, the relay), byte for
// byte; a file the friend does not share with this user ends refused and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/BrowseParseSink.h"
#include "client/KyCore.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/Env.h"
#include "platform/TcpListener.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/LogCapture.h"
#include "transfer/DownloadExchange.h"
#include "transfer/PeerOpening.h"
#include "transfer/TlsContext.h"
#include "transfer/TransferTypes.h"
#include "transfer/TransferWay.h"

namespace {

using localservice::Reachability;

struct Way {
  const char* name;
  Reachability alice;
  Reachability bob;
  int bobOpen;  // what alice hears of bob's direct port
  TransferWay way;
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

using inprocess::Bytes;

class PeerTransfers : public ::testing::TestWithParam<Way> {
 protected:
  PeerTransfers() {
    inprocess::PrepareProgramFolder(m_env);
    const std::string program = m_env.Root() + "/program";
    // Both clients' transfer certificate, from the one program folder.
    std::filesystem::copy_file(inprocess::kCerts + "/transfer-cert.pem", program + "/cert.pem");
    std::filesystem::copy_file(inprocess::kCerts + "/transfer-key.pem", program + "/key1.pem");
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice\n", 0,
                                        [](localservice::LocalServiceSettings& settings) {
                                          settings.reachable["alice"] = GetParam().alice;
                                          settings.reachable["bob"] = GetParam().bob;
                                        });
    EXPECT_TRUE(m_service);
  }
  ~PeerTransfers() override {
    m_alice.Close();
    m_bob.Close();
    m_service.reset();
  }

  KyCore& Alice() { return *m_alice.core; }
  KyCore& Bob() { return *m_bob.core; }

  // bob's shares: one with alice and everybody, one with nobody; the files below them.
  void ShareBobsFiles() {
    for (const auto& [path, bytes] : m_files) {
      std::filesystem::create_directories(std::filesystem::path(m_folder.File(path)).parent_path());
      WriteFileBytes(m_folder.File(path), bytes);
    }
    ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), m_folder.File("bob-shared")));
    SharesDb* shares = Bob().GetDatabase()->GetTable<SharesDb>();
    ASSERT_TRUE(shares->AddShare(m_folder.File("bob-private"), false));
    MutexLock scan(Bob().SharesLock());
    ASSERT_TRUE(shares->RescanAll(false));
  }

  ContactInfo AlicesBob() {
    ContactInfo info;
    info.Reset("bob");
    KyContactList* contacts = Alice().OpenTable<KyContactList>();
    if (contacts) contacts->GetUserInfo(info);
    return info;
  }

  void BrowseBob() {
    ASSERT_TRUE(Alice().RequestBrowse("bob", false, true));
    KyCore::BrowseRequestState state;
    ASSERT_TRUE(WaitUntil([&] {
      return !Alice().GetBrowseRequestState("bob", state) &&
             !ThreadRegistry::Instance().IsThreadRunning(std::string(BrowseParseSink::kWorkerPrefix) + "bob");
    }));
  }

  int AlicesStatus(const std::string& name) {
    return inprocess::HistoryStatus(Alice(), 1, name, "bob");
  }

  // The timer's transfer steps until alice's queue from bob is empty.
  bool RunTransfersToTheEnd() {
    return inprocess::RunTransfersToTheEnd(Alice(), {"bob", kTransferKindFile});
  }

  // bob's paced uploads, held to 64 KiB/s: past the first block alice's
  // download writes (512 KiB), each of their waits lasts while
  // m_holdUploads is set and the thread is not stopped.
  void HoldBobsUploads() {
    m_env.SetSleepHook([this](int, FakeEnv::Milliseconds duration) {
      if (duration <= std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(duration);  // as SleepShortOnesForReal: the database's busy waits
        return;
      }
      if (!GetCurrentThreadName().starts_with("transfer-server-")) return;
      if (m_uploadWaits.fetch_add(1) < 12) return;
      while (m_holdUploads.load() && CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Bob().Xfers().TransferBandwidth().SetLimit(true, 64 * 1024);
  }

  // Where alice's copy of bob's file (its path below bob's folder) lands.
  std::string AlicesCopy(const std::string& path) {
    return Alice().GetDatabase()->GetTable<SettingsStore>()->GetToMeDir() + "/" + Alice().GetContactNick("bob") + "/" +
           path;
  }

  // The timer's transfer steps until the partial file holds something.
  bool WaitForPartialFile(const std::string& partial) {
    return WaitUntil([&] {
      if (!Alice().Xfers().AreXfersIdle()) Alice().Xfers().UpdateXfers();
      std::error_code error;
      return std::filesystem::file_size(partial, error) > 0 && !error;
    });
  }

  // Both signed in, bob sharing big as path, alice's download of it
  // running and held by bob's paced upload once its partial file holds something.
  void StartHeldDownload(const std::string& path, const std::string& big) {
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
    std::filesystem::create_directories(std::filesystem::path(m_folder.File(path)).parent_path());
    WriteFileBytes(m_folder.File(path), big);
    ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), std::filesystem::path(m_folder.File(path)).parent_path()));
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a"));
    ASSERT_TRUE(WaitUntil([&] { return AlicesBob().ip == "127.0.0.1" && AlicesBob().open == GetParam().bobOpen; }));
    if (GetParam().way == TransferWay::kPassive) ASSERT_TRUE(WaitUntil([&] { return Alice().IsDirectPortOpen(); }));
    HoldBobsUploads();
    std::string name = path;
    std::replace(name.begin(), name.end(), '/', '\\');
    ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry(name, big.size(), 0), false, false));
    ASSERT_TRUE(WaitForPartialFile(AlicesCopy(path) + kPartialFileSuffix));
  }

  // How often bob was held back so far.
  static int HeldBack(const LogCapture& log) { return log.Count("the transfers from bob are tried again in"); }

  // What the user's own pause or cancel leaves of bob: his address as the
  // service gave it, and no wait before his next transfer. An opening that
  // failed while the download got going (a busy machine can make one run
  // out of time) was retried as designed: only holds since heldBefore, the
  // count taken just before the user's action, are the action's.
  void ExpectBobNotHeldAgainst(const LogCapture& log, int heldBefore) {
    EXPECT_EQ(AlicesBob().ip, "127.0.0.1") << "bob's address was forgotten";
    EXPECT_EQ(AlicesBob().open, GetParam().bobOpen);
    EXPECT_EQ(HeldBack(log) - heldBefore, 0) << "bob was held back";
    EXPECT_EQ(Alice().Xfers().Scheduler().RetryDelay("bob"), std::chrono::steady_clock::duration::zero());
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  const std::vector<std::pair<std::string, std::string>> m_files = {
      {"bob-shared/top.txt", "a file alone"},
      {"bob-shared/folder/a.txt", "the folder's first file"},
      {"bob-shared/folder/deeper/b.bin", Bytes(700 * 1024 + 3, 7)},
      {"bob-shared/folder/empty.txt", ""},
      {"bob-private/secret.txt", "for bob's eyes"},
  };
  // bob's paced uploads wait while it is set (the sleep hook above).
  std::atomic<bool> m_holdUploads{true};
  std::atomic<int> m_uploadWaits{0};
  inprocess::Peer m_bob;
  inprocess::Peer m_alice;
};

TEST_P(PeerTransfers, QueuedFilesAndFoldersArriveByTheWayTheServiceAllowsAndARefusedFileLeavesNothing) {
  const Way& way = GetParam();
  LogCapture log;
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
  ShareBobsFiles();
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a"));
  ASSERT_TRUE(WaitUntil([&] { return AlicesBob().ip == "127.0.0.1" && AlicesBob().open == way.bobOpen; }));
  if (way.way == TransferWay::kPassive) ASSERT_TRUE(WaitUntil([&] { return Alice().IsDirectPortOpen(); }));
  BrowseBob();

  int count = 0;
  int folders = 0;
  ASSERT_TRUE(Alice().QueueFilesFromXml("bob", "bob-shared\\folder", 0, count, folders));
  ASSERT_EQ(count, 3);
  ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry("bob-shared\\top.txt", 12, 0), false, false));
  ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry("bob-private\\secret.txt", 14, 0), false, false));
  ASSERT_TRUE(RunTransfersToTheEnd());

  const std::string mine = Alice().GetDatabase()->GetTable<SettingsStore>()->GetToMeDir() + "/" +
                           Alice().GetContactNick("bob") + "/";
  for (const auto& [path, bytes] : m_files) {
    SCOPED_TRACE(path);
    std::string name = path;
    std::replace(name.begin(), name.end(), '/', '\\');
    if (path.starts_with("bob-private")) {
      EXPECT_EQ(AlicesStatus(name), kTransferRefusedPermission);
      EXPECT_FALSE(std::filesystem::exists(mine + path));
      EXPECT_FALSE(std::filesystem::exists(mine + path + kPartialFileSuffix));
    } else {
      EXPECT_EQ(AlicesStatus(name), kTransferCompleted);
      EXPECT_EQ(ReadFileBytes(mine + path), bytes);
    }
  }
  // Each side's thread went the way forced, and no other.
  for (TransferWay other : {TransferWay::kDirect, TransferWay::kPassive, TransferWay::kRelay}) {
    const int expected = other == way.way ? 1 : 0;
    EXPECT_EQ(log.Count(std::string(TransferLogPrefix(false, other)) + "Thread started") > 0, expected == 1);
    EXPECT_EQ(log.Count(std::string(TransferLogPrefix(true, other)) + "Thread started") > 0, expected == 1);
  }
  EXPECT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; })) << "bob's upload ended";
}

// alice asks for a file while bob's shares are being indexed (his first
// scan): bob answers "indexing", alice keeps the file wanted and asks
// again, and once the scan is over the file arrives.
TEST_P(PeerTransfers, AFileAskedForDuringTheFriendsScanArrivesAfterIt) {
  const Way& way = GetParam();
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
  // The share is there, its files not indexed yet: the first scan is under way.
  std::filesystem::create_directories(m_folder.File("bob-shared"));
  WriteFileBytes(m_folder.File("bob-shared/top.txt"), "a file alone");
  SharesDb* shares = Bob().GetDatabase()->GetTable<SharesDb>();
  ASSERT_TRUE(shares->AddShare(m_folder.File("bob-shared"), false));
  ASSERT_TRUE(shares->EnableAccessToShare(m_folder.File("bob-shared"), SharesDb::kAllGroups, 0, false));
  Bob().SetSharesReady(false);
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a"));
  ASSERT_TRUE(WaitUntil([&] { return AlicesBob().ip == "127.0.0.1" && AlicesBob().open == way.bobOpen; }));
  if (way.way == TransferWay::kPassive) ASSERT_TRUE(WaitUntil([&] { return Alice().IsDirectPortOpen(); }));
  LogCapture log;

  const std::string name = "bob-shared\\top.txt";
  ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry(name, 12, 0), false, false));
  ASSERT_TRUE(WaitUntil([&] {
    if (!Alice().Xfers().AreXfersIdle()) Alice().Xfers().UpdateXfers();
    return log.Count("because hashing is in progress") > 0 || AlicesStatus(name) == kTransferRefusedPermission;
  }));
  EXPECT_NE(AlicesStatus(name), kTransferRefusedPermission) << "refused as not shared while indexing";
  EXPECT_TRUE(Alice().Transfers().Queue().FindEntry({"bob", kTransferKindFile}, name)) << "still wanted";

  {
    MutexLock scan(Bob().SharesLock());
    ASSERT_TRUE(shares->RescanAll(false));
  }
  Bob().SetSharesReady(true);
  ASSERT_TRUE(RunTransfersToTheEnd());
  EXPECT_EQ(AlicesStatus(name), kTransferCompleted);
  EXPECT_EQ(ReadFileBytes(AlicesCopy("bob-shared/top.txt")), "a file alone");
}

// bob signs out while alice's download of a large file runs and signs in
// again: the download goes on from what the partial file holds and
// completes. bob's uploads are held to a rate, and once alice has written
// a block each of their waits for it lasts until the thread is stopped, so
// the sign-out finds the file half sent.
TEST_P(PeerTransfers, ADownloadCutByTheFriendsSignOutResumesWhenHeIsBack) {
  const std::string big = Bytes(3 * 1024 * 1024 + 11, 9);
  const std::string path = "bob-shared/big.bin";
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
  std::filesystem::create_directories(m_folder.File("bob-shared"));
  WriteFileBytes(m_folder.File(path), big);
  ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), m_folder.File("bob-shared")));
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a", [](KyCore::Services& services) {
    services.transferSchedule.firstRetry = std::chrono::seconds(1);
  }));
  ASSERT_TRUE(WaitUntil([&] { return AlicesBob().open == GetParam().bobOpen; }));
  if (GetParam().way == TransferWay::kPassive) ASSERT_TRUE(WaitUntil([&] { return Alice().IsDirectPortOpen(); }));
  HoldBobsUploads();

  const TransferQueueKey key{"bob", kTransferKindFile};
  ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry("bob-shared\\big.bin", big.size(), 0), false, false));
  const std::string partial = AlicesCopy(path) + kPartialFileSuffix;
  ASSERT_TRUE(WaitForPartialFile(partial));
  Bob().DeviceDisconnect(0);
  ASSERT_TRUE(WaitUntil([&] { return !Alice().Xfers().GetTransferSlots().ThreadOf(key).has_value(); }));
  const std::optional<TransferQueueEntry> cut = Alice().Transfers().Queue().FindEntry(key, "bob-shared\\big.bin");
  ASSERT_TRUE(cut) << "status " << AlicesStatus("bob-shared\\big.bin");
  EXPECT_EQ(cut->active, 1) << "still wanted";
  EXPECT_GT(cut->received, 0);
  EXPECT_LT(cut->received, static_cast<std::int64_t>(big.size()));

  m_holdUploads = false;
  Bob().Xfers().TransferBandwidth().SetLimit(true, 0);
  ASSERT_TRUE(inprocess::SignInAndSettle(Bob(), "bob", "hash-b"));
  ASSERT_TRUE(RunTransfersToTheEnd());
  EXPECT_EQ(AlicesStatus("bob-shared\\big.bin"), kTransferCompleted);
  EXPECT_EQ(ReadFileBytes(AlicesCopy(path)), big);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

// alice pauses a download while its thread moves the file: the thread
// stops on the pause and leaves the file paused with its partial file, and
// nothing takes it up again until she resumes it; then it completes. The
// pause is hers, not bob's failure: his address stays and he is not held back.
TEST_P(PeerTransfers, ADownloadPausedWhileItRunsStaysPausedUntilResumed) {
  LogCapture log;
  const std::string big = Bytes(3 * 1024 * 1024 + 11, 5);
  const std::string path = "bob-shared/big.bin";
  const std::string name = "bob-shared\\big.bin";
  const TransferQueueKey key{"bob", kTransferKindFile};
  ASSERT_NO_FATAL_FAILURE(StartHeldDownload(path, big));
  const std::string partial = AlicesCopy(path) + kPartialFileSuffix;
  const int heldBefore = HeldBack(log);
  Alice().ControlTransfer("bob", name, 0, static_cast<int>(TransferAction::kPause), false);
  m_holdUploads = false;
  Bob().Xfers().TransferBandwidth().SetLimit(true, 0);
  ASSERT_TRUE(WaitUntil([&] { return !Alice().Xfers().GetTransferSlots().ThreadOf(key).has_value(); }));
  const std::optional<TransferQueueEntry> paused = Alice().Transfers().Queue().FindEntry(key, name);
  ASSERT_TRUE(paused) << "status " << AlicesStatus(name);
  EXPECT_EQ(paused->active, 0) << "the thread took the paused file up again";
  EXPECT_EQ(AlicesStatus(name), kTransferInactive);
  EXPECT_TRUE(std::filesystem::exists(partial));
  ExpectBobNotHeldAgainst(log, heldBefore);
  Alice().Xfers().UpdateXfers();
  EXPECT_FALSE(Alice().Xfers().GetTransferSlots().ThreadOf(key).has_value()) << "a paused file starts nothing";

  Alice().ControlTransfer("bob", name, 0, static_cast<int>(TransferAction::kResume), false);
  ASSERT_TRUE(RunTransfersToTheEnd());
  EXPECT_EQ(AlicesStatus(name), kTransferCompleted);
  EXPECT_EQ(ReadFileBytes(AlicesCopy(path)), big);
}

// alice removes a download while its thread moves the file: it leaves the
// queue with its partial file, and costs bob nothing either.
TEST_P(PeerTransfers, ADownloadCancelledWhileItRunsIsNoFailureOfTheFriends) {
  LogCapture log;
  const std::string big = Bytes(3 * 1024 * 1024 + 11, 6);
  const std::string path = "bob-shared/big.bin";
  const std::string name = "bob-shared\\big.bin";
  const TransferQueueKey key{"bob", kTransferKindFile};
  ASSERT_NO_FATAL_FAILURE(StartHeldDownload(path, big));
  const int heldBefore = HeldBack(log);
  Alice().ControlTransfer("bob", name, 0, static_cast<int>(TransferAction::kRemove), false);
  m_holdUploads = false;
  ASSERT_TRUE(WaitUntil([&] { return !Alice().Xfers().GetTransferSlots().ThreadOf(key).has_value(); }));
  EXPECT_FALSE(Alice().Transfers().Queue().FindEntry(key, name));
  EXPECT_FALSE(std::filesystem::exists(AlicesCopy(path) + kPartialFileSuffix));
  ExpectBobNotHeldAgainst(log, heldBefore);
}

// bob's upload breaks off in the middle (his thread ends, the connection
// with it): alice keeps the file wanted, holds bob back for a while, and
// asks the service for his address again unless the relay carried it.
TEST_P(PeerTransfers, ABrokenConnectionHoldsTheFriendBackAndAsksForHisAddressAgain) {
  LogCapture log;
  const std::string path = "bob-shared/big.bin";
  const TransferQueueKey key{"bob", kTransferKindFile};
  ASSERT_NO_FATAL_FAILURE(StartHeldDownload(path, Bytes(3 * 1024 * 1024 + 11, 7)));
  // An opening that failed while the download got going (a busy machine can
  // make one run out of time) was retried as designed: what counts here is
  // what the break costs alice's download side ("C.T:"). bob's upload
  // thread, stopped from outside, may name its own end either way.
  const char* const downloadFailed = "C.T: Thread finished: network failure";
  const int failuresBefore = log.Count(downloadFailed);
  const int delaysBefore = HeldBack(log);
  ThreadRegistry::Instance().StopThreadsMatching("^transfer-server-");
  ASSERT_TRUE(WaitUntil([&] { return !Alice().Xfers().GetTransferSlots().ThreadOf(key).has_value(); }));
  std::string ends;
  for (const std::string& line : log.Matching("Thread finished")) ends += "\n" + line;
  EXPECT_EQ(log.Count(downloadFailed) - failuresBefore, 1) << "the threads that ended:" << ends;
  const std::optional<TransferQueueEntry> cut = Alice().Transfers().Queue().FindEntry(key, "bob-shared\\big.bin");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->active, 1);
  EXPECT_EQ(HeldBack(log) - delaysBefore, 1);
  EXPECT_GT(Alice().Xfers().Scheduler().RetryDelay("bob"), std::chrono::steady_clock::duration::zero());
  const bool forgotten = GetParam().way != TransferWay::kRelay;
  EXPECT_EQ(AlicesBob().ip, forgotten ? "" : "127.0.0.1");
  EXPECT_EQ(AlicesBob().open, forgotten ? -1 : GetParam().bobOpen);
}

// alice's downloads are held to a speed limit, and while a large file of
// bob's comes she asks for another of his: the large file goes on on the
// same connection, the other follows it there, and no side fails. Real time
// throughout: the pace is the limit's, and the sockets' time limits are
// never run out by a clock that other threads' sleeps move on.
TEST_P(PeerTransfers, AFileQueuedWhileALimitedDownloadRunsFollowItOnTheSameConnection) {
  m_env.RunSteadyClockInRealTime();
  LogCapture log;
  constexpr std::int64_t kLimit = 512 * 1024;
  const std::string big = Bytes(3 * 1024 * 1024 + 11, 4);
  const std::string small = "the file asked for later";
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
  std::filesystem::create_directories(m_folder.File("bob-shared"));
  WriteFileBytes(m_folder.File("bob-shared/big.bin"), big);
  WriteFileBytes(m_folder.File("bob-shared/later.txt"), small);
  ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), m_folder.File("bob-shared")));
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a"));
  ASSERT_TRUE(WaitUntil([&] { return AlicesBob().ip == "127.0.0.1" && AlicesBob().open == GetParam().bobOpen; }));
  if (GetParam().way == TransferWay::kPassive) ASSERT_TRUE(WaitUntil([&] { return Alice().IsDirectPortOpen(); }));
  Alice().Xfers().TransferBandwidth().SetLimit(false, kLimit);

  ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry("bob-shared\\big.bin", big.size(), 0), false, false));
  // Past its first block, with seconds of the limit still to come.
  ASSERT_TRUE(WaitUntil([&] {
    if (!Alice().Xfers().AreXfersIdle()) Alice().Xfers().UpdateXfers();
    TransferHistoryRow row;
    return Alice().FindTransferHistoryEntry(1, "bob-shared\\big.bin", "bob", row) && row.progress >= kLimit;
  }));
  ASSERT_TRUE(
      Alice().QueueDownload("bob", TransferQueueEntry("bob-shared\\later.txt", small.size(), 0), false, false));
  ASSERT_TRUE(RunTransfersToTheEnd());

  EXPECT_EQ(AlicesStatus("bob-shared\\big.bin"), kTransferCompleted);
  EXPECT_EQ(AlicesStatus("bob-shared\\later.txt"), kTransferCompleted);
  EXPECT_EQ(ReadFileBytes(AlicesCopy("bob-shared/big.bin")), big);
  EXPECT_EQ(ReadFileBytes(AlicesCopy("bob-shared/later.txt")), small);
  std::string failures;
  for (const std::string& line : log.Matching("Network error")) failures += "\n" + line;
  for (const std::string& line : log.Matching("timed out")) failures += "\n" + line;
  EXPECT_EQ(failures, "");
  EXPECT_EQ(log.Count(std::string(TransferLogPrefix(false, GetParam().way)) + "Thread started"), 1)
      << "the download was taken up again:\n"
      << log.Excerpt({".T: ", "TRANSFER", "relay"});
}

// alice asks bob to connect back, but the address bob has of her leads
// nowhere (her port moved): bob forgets it and its open flag, so that his
// next pass asks the service again instead of trying the same dead way.
TEST_P(PeerTransfers, AConnectBackThatCannotReachTheFriendForgetsHerAddress) {
  if (GetParam().way != TransferWay::kPassive) GTEST_SKIP() << "a connect-back goes to a reachable port";
  LogCapture log;
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a"));
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
  KyContactList* contacts = Bob().OpenTable<KyContactList>();
  ASSERT_TRUE(contacts);
  ContactInfo alice;
  ASSERT_TRUE(WaitUntil([&] {
    alice.Reset("alice");
    return contacts->GetUserInfo(alice) && alice.ip == "127.0.0.1" && alice.open == 1;
  }));
  ContactInfo moved;
  moved.Reset("alice");
  moved.data_port = 1;  // nothing listens there
  ASSERT_TRUE(contacts->UpdateContact(moved));

  Bob().OnPassiveTransfer("alice");
  ASSERT_TRUE(WaitUntil([&] {
    alice.Reset("alice");
    return contacts->GetUserInfo(alice) && alice.ip.empty() && alice.open == -1;
  })) << "ip " << alice.ip << ", open " << alice.open;
  EXPECT_EQ(log.Count("B.P.S.T: Connection with alice failed in connect to 127.0.0.1:1"), 1);
  EXPECT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PeerTransfers,
    ::testing::Values(Way{"direct", Reachability::No, Reachability::Yes, 1, TransferWay::kDirect},
                      Way{"passive", Reachability::Yes, Reachability::No, 0, TransferWay::kPassive},
                      Way{"relayed", Reachability::No, Reachability::No, 0, TransferWay::kRelay}),
    [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// bob, a real client, shares a folder with carol alone and one with all his
// friends. alice speaks for herself through the transfer library: she asks
// bob to connect back or to meet her at the relay, and on the connection
// bob opens for her she asks in carol's name.
class ConnectionsForAFriend : public ::testing::TestWithParam<Way> {
 protected:
  ConnectionsForAFriend() {
    inprocess::PrepareProgramFolder(m_env);
    const std::string program = m_env.Root() + "/program";
    std::filesystem::copy_file(inprocess::kCerts + "/transfer-cert.pem", program + "/cert.pem");
    std::filesystem::copy_file(inprocess::kCerts + "/transfer-key.pem", program + "/key1.pem");
    EXPECT_TRUE(m_listener.Listen("127.0.0.1", 0).ok());
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice carol\ncarol hash-c bob\n", 0,
                                        [](localservice::LocalServiceSettings& settings) {
                                          settings.reachable["alice"] = GetParam().alice;
                                          settings.reachable["bob"] = GetParam().bob;
                                        });
    EXPECT_TRUE(m_service);
  }
  ~ConnectionsForAFriend() override {
    m_bob.Close();
    m_service.reset();
  }

  KyCore& Bob() { return *m_bob.core; }

  void ShareBobsFiles() {
    for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"bob-carol/for-carol.txt", "carol only"},
                                      {"bob-shared/top.txt", "a file alone"}}) {
      std::filesystem::create_directories(std::filesystem::path(m_folder.File(path)).parent_path());
      WriteFileBytes(m_folder.File(path), bytes);
    }
    SharesDb* shares = Bob().GetDatabase()->GetTable<SharesDb>();
    ASSERT_TRUE(shares->AddShare(m_folder.File("bob-carol"), false));
    ASSERT_TRUE(shares->EnableAccessToShare(m_folder.File("bob-carol"), "carol", 1, false));
    ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), m_folder.File("bob-shared")));
  }

  // alice on the service, her direct port the test's listener.
  void SignInAlice() {
    Message login = RawServiceClient::LoginMessage("signon", "alice", "password", "hash-a");
    login.SetLong("direct_port", m_listener.Port());
    login.SetLong("http_port", 0);
    ASSERT_TRUE(m_alice.Connect(m_service->BoundPorts().at(0)) && m_alice.Send(login));
    ASSERT_FALSE(m_alice.ReadUntil("auth_ok").empty());
  }

  // The connection bob opens for alice, TLS established, ready for her requests.
  std::unique_ptr<TlsSocket> ConnectionFromBob() {
    Message ask(GetParam().way == TransferWay::kPassive ? "passive_transfer" : "proxy_transfer_request");
    ask.SetString("to", "bob");
    if (!m_alice.Send(ask)) return nullptr;
    if (GetParam().way == TransferWay::kPassive) {
      // The service's test of the port comes first, perhaps: it is answered, and the next one is bob's.
      for (;;) {
        platform::AcceptResult incoming = m_listener.Accept(Soon());
        if (!incoming.result.ok()) return nullptr;
        const OpeningRead opening = ReadOpening(incoming.socket, Soon());
        if (!opening.ok()) return nullptr;
        if (opening.opening == transferwire::Opening::ConnectivityTest) continue;
        EXPECT_EQ(opening.opening, transferwire::Opening::LowConnect);
        EXPECT_EQ(opening.peerId, "bob");
        auto tls = std::make_unique<TlsSocket>(std::move(incoming.socket));
        auto server = TlsContext::ForServer(m_env.Root() + "/program").context;
        if (!tls->Handshake(*server, Soon()).ok()) return nullptr;
        return tls;
      }
    }
    auto answers = m_alice.ReadUntil("proxy_transfer_request");
    if (answers.empty()) return nullptr;
    const Message& relay = answers.back();
    const std::string host = relay.GetString("proxy_host").GetString();
    platform::TcpSocket socket;
    if (!socket.Connect(host, static_cast<std::uint16_t>(relay.GetLong("proxy_port").GetValue()), Soon()).ok()) {
      return nullptr;
    }
    auto tls = std::make_unique<TlsSocket>(std::move(socket));
    auto context = TlsContext::ForRelay(m_env.Root() + "/program").context;
    if (!tls->Handshake(*context, Soon(), host).ok() ||
        !SendRelayPrefix(*tls, transferwire::RelaySide::Downloader, "alice", "bob", Soon()).ok()) {
      return nullptr;
    }
    return tls;
  }

  // A deadline on the sockets' clock, which is the environment's and stands
  // still here: the sockets' own wait limit in real time ends a silence.
  static platform::TcpSocket::Clock::time_point Soon() {
    return platform::GetEnv().SteadyNow() + std::chrono::seconds(30);
  }

  // A request's reply; an accepted file is read whole into data.
  static std::int32_t Ask(DownloadExchange& exchange, const std::string& user, const std::string& name,
                          std::int64_t size, std::string& data) {
    std::int32_t reply = 1;
    if (!exchange.RequestFile({user, name, size}, reply).ok()) return 1;
    if (reply < 0) return reply;
    data.assign(static_cast<std::size_t>(size), '\0');
    if (!exchange.SendOffset(0).ok() || !exchange.ReceiveData(data.data(), data.size()).ok()) return 1;
    return reply;
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  platform::TcpListener m_listener;
  std::unique_ptr<localservice::LocalService> m_service;
  inprocess::Peer m_bob;
  RawServiceClient m_alice;
};

TEST_P(ConnectionsForAFriend, ARequestInAnotherFriendsNameIsRefusedAsNotSharedAndTheSessionGoesOn) {
  LogCapture log;
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
  ShareBobsFiles();
  SignInAlice();
  TransferScheduler::PeerAddress known;
  ASSERT_TRUE(Bob().Xfers().ReadPeerAddress("alice", known)) << "alice is bob's friend";

  std::unique_ptr<TlsSocket> tls = ConnectionFromBob();
  ASSERT_TRUE(tls);
  DownloadExchange exchange(*tls, {});
  std::string data;
  EXPECT_EQ(Ask(exchange, "carol", "bob-carol\\for-carol.txt", 10, data), transferwire::kNoPermission) << data;
  EXPECT_EQ(Ask(exchange, "alice", "bob-carol\\for-carol.txt", 10, data), transferwire::kNoPermission) << data;
  EXPECT_EQ(Ask(exchange, "alice", "bob-shared\\top.txt", 12, data), transferwire::kAccepted);
  EXPECT_EQ(data, "a file alone");
  EXPECT_TRUE(exchange.SendEnd().ok());
  tls->Close(Soon());
  EXPECT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; })) << "bob's upload ended";
  EXPECT_EQ(log.Count("asked in the name of carol on the connection opened for alice"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, ConnectionsForAFriend,
                         ::testing::Values(Way{"passive", Reachability::Yes, Reachability::No, 0,
                                               TransferWay::kPassive},
                                           Way{"relayed", Reachability::No, Reachability::No, 0, TransferWay::kRelay}),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
