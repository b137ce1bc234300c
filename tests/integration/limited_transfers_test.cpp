// Downloads held to a low limit between two clients in this process and the
// local service, paced in real time. The friend's upload hands the data to
// its socket far faster than the downloader reads it, and then waits for the
// next request while the buffers between the two drain at the downloader's
// rate: many times the wait limit (shortened here, so that small files show
// it). A wait goes on while the friend takes data, so the download ends on
// the one connection it began on; the uploader counts what the friend took,
// not what went into the socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/KyCore.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "settings/SettingsStore.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/support/LogCapture.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferNames.h"
#include "transfer/TransferTypes.h"

namespace {

using namespace std::chrono_literals;
using inprocess::Bytes;

constexpr const char* kBig = "bob-shared\\big.bin";
constexpr const char* kLater = "bob-shared\\later.txt";
const TransferQueueKey kFromBob{"bob", kTransferKindFile};

struct Limit {
  const char* name;
  std::int64_t kilobytesPerSecond;
  std::size_t bytes;  // several times what the limit moves within the wait limit
  bool relayed;       // else bob's port is open: a direct download
};

void PrintTo(const Limit& limit, std::ostream* out) { *out << limit.name; }

class LimitedTransfers : public ::testing::Test {
 protected:
  LimitedTransfers() {
    m_env.RunSteadyClockInRealTime();
    inprocess::PrepareProgramFolder(m_env);
    const std::string program = m_env.Root() + "/program";
    std::filesystem::copy_file(inprocess::kCerts + "/transfer-cert.pem", program + "/cert.pem");
    std::filesystem::copy_file(inprocess::kCerts + "/transfer-key.pem", program + "/key1.pem");
  }
  ~LimitedTransfers() override {
    m_alice.Close();
    m_bob.Close();
    m_service.reset();
  }

  KyCore& Alice() { return *m_alice.core; }
  KyCore& Bob() { return *m_bob.core; }

  // bob shares big and a small file, alice's downloads are held to the
  // limit, and she asks for big.
  void Start(const Limit& limit, const std::string& big) {
    ASSERT_NO_FATAL_FAILURE(SignInBoth(limit.relayed, big));
    Alice().Xfers().TransferBandwidth().SetLimit(false, limit.kilobytesPerSecond * 1024);
    ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry(kBig, big.size(), 0), false, false));
  }

  // bob signs in and shares big and a small file, then alice, until she
  // hears his address: his port open, or through the relay only.
  void SignInBoth(bool relayed, const std::string& big) {
    using localservice::Reachability;
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice\n", 0,
                                        [&](localservice::LocalServiceSettings& settings) {
                                          settings.reachable["alice"] = Reachability::No;
                                          settings.reachable["bob"] = relayed ? Reachability::No : Reachability::Yes;
                                        });
    ASSERT_TRUE(m_service);
    // Short waits, so that a break shows soon; through the relay the wait
    // is longer, as its buffers (a few 64 KiB pieces) pass on to bob only
    // a piece at a time, which at 16 KB/s and on a busy machine can take
    // more than 5 s (the client's own wait is 20 s).
    m_wait = relayed ? 10s : 5s;
    const auto shortWaits = [wait = m_wait](KyCore::Services& services) {
      services.exchangeLimits.wait = wait;
      services.exchangeLimits.frame = 10s;
    };
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b", shortWaits));
    std::filesystem::create_directories(m_folder.File("bob-shared"));
    WriteFileBytes(m_folder.File("bob-shared/big.bin"), big);
    WriteFileBytes(m_folder.File("bob-shared/later.txt"), m_later);
    ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), m_folder.File("bob-shared")));
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a", shortWaits));
    ASSERT_TRUE(WaitUntil([&] {
      ContactInfo info;
      info.Reset("bob");
      KyContactList* contacts = Alice().OpenTable<KyContactList>();
      return contacts && contacts->GetUserInfo(info) && info.ip == "127.0.0.1" && info.open == (relayed ? 0 : 1);
    }));
  }

  // The timer's transfer steps until alice's download of big has received at least this much.
  bool RunUntilReceived(std::int64_t bytes) {
    return WaitUntil(
        [&] {
          if (!Alice().Xfers().AreXfersIdle()) Alice().Xfers().UpdateXfers();
          return AlicesProgress() >= bytes;
        },
        120s);
  }

  // What alice has of big (-1 before it starts), and what bob counts she took of it (-1 without his row).
  std::int64_t AlicesProgress() {
    TransferHistoryRow row;
    return Alice().FindTransferHistoryEntry(1, kBig, "bob", row) ? row.progress : -1;
  }
  std::int64_t BobsFigure() {
    const std::optional<TransferHistoryRow> row = BobsUpload(kBig);
    return row ? row->progress : -1;
  }

  // The lines that tell how the transfers went, for a failing test.
  static std::string TransferLines(const LogCapture& log) {
    return log.Excerpt({".T: ", "TRANSFER", "relay"});
  }
  // Every line that says a side gave up on the other.
  static std::string Failures(const LogCapture& log) {
    std::string failures;
    for (const std::string& line : log.Matching("timed out")) failures += "\n" + line;
    for (const std::string& line : log.Matching("Network error")) failures += "\n" + line;
    return failures;
  }
  // How many download connections alice opened.
  static int Connections(const LogCapture& log, bool relayed) {
    const TransferWay way = relayed ? TransferWay::kRelay : TransferWay::kDirect;
    return log.Count(std::string(TransferLogPrefix(false, way)) + "Thread started");
  }

  std::string AlicesCopy(const std::string& path) {
    return Alice().GetDatabase()->GetTable<SettingsStore>()->GetToMeDir() + "/" + Alice().GetContactNick("bob") +
           "/" + path;
  }

  std::optional<TransferHistoryRow> BobsUpload(const std::string& name) {
    TransferHistoryRow row;
    if (!Bob().FindTransferHistoryEntry(2, name, "alice", row)) return std::nullopt;
    return row;
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  const std::string m_later = "asked for while the large file comes";
  std::chrono::seconds m_wait{5};  // the wait limit of both clients' transfers
  inprocess::Peer m_bob;
  inprocess::Peer m_alice;
};

class HeldDownloads : public LimitedTransfers, public ::testing::WithParamInterface<Limit> {};

// The large file and a file asked for while it comes both arrive over the
// one connection, neither side times out, and bob's row follows what alice
// takes. Through the relay, what the
// relay holds is out of bob's sight, so it holds little: at 64 KB/s alice
// reads it within the shortened wait limit (at 16 KB/s she would not, and
// bob's wait for her next request would time out here, though not within
// the product's limit of 20 s).
TEST_P(HeldDownloads, ADownloadHeldToALowLimitEndsOnOneConnectionAndTheNextFileFollowsOnIt) {
  LogCapture log;
  const std::string big = Bytes(GetParam().bytes, 3);
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), big));
  const auto start = std::chrono::steady_clock::now();
  // bob's row of big as his pages poll it: its status, rate and figure.
  std::vector<TransferHistoryRow> shown;
  std::atomic<bool> done{false};
  std::thread poll([&] {
    while (!done) {
      if (std::optional<TransferHistoryRow> row = BobsUpload(kBig)) shown.push_back(*row);
      std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_TRUE(RunUntilReceived(1));
  ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry(kLater, m_later.size(), 0), false, false));
  const bool ended = inprocess::RunTransfersToTheEnd(Alice(), kFromBob);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  poll.join();
  ASSERT_TRUE(ended);

  EXPECT_EQ(inprocess::HistoryStatus(Alice(), 1, kBig, "bob"), kTransferCompleted);
  EXPECT_EQ(inprocess::HistoryStatus(Alice(), 1, kLater, "bob"), kTransferCompleted);
  EXPECT_EQ(ReadFileBytes(AlicesCopy("bob-shared/big.bin")), big);
  EXPECT_EQ(ReadFileBytes(AlicesCopy("bob-shared/later.txt")), m_later);
  EXPECT_EQ(Failures(log), "");
  EXPECT_EQ(Connections(log, GetParam().relayed), 1) << "the download was taken up again:\n" << TransferLines(log);
  ASSERT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; }));
  for (const char* name : {kBig, kLater}) {
    SCOPED_TRACE(name);
    const std::optional<TransferHistoryRow> sent = BobsUpload(name);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, kTransferCompleted);
    EXPECT_EQ(sent->progress, sent->size);
  }
  // bob's row says what alice takes: once she took some of big it never
  // says big waits for her, and its rate is the one she takes it at, evenly
  // (within a factor of two of her rate over the whole download), however
  // the bytes went into his socket.
  const double average = static_cast<double>(big.size()) / seconds;
  std::string wrong;
  for (const TransferHistoryRow& row : shown) {
    if (row.status == kTransferCompleted || row.progress == 0) continue;
    const bool waits = row.status == kTransferQueued;
    const bool uneven = row.rate != 0 && (row.rate < average / 2 || row.rate > average * 2);
    if (waits || uneven) {
      wrong += "\n" + std::to_string(row.progress) + " bytes taken: status " + std::to_string(row.status) + ", " +
               std::to_string(row.rate) + " B/s";
    }
  }
  EXPECT_EQ(wrong, "") << "alice took big at " << average << " B/s";
}

// alice cancels the download part-way, directly or through the relay, which
// passes her orderly end on: bob's side counts what she took and says the
// upload stopped, not that the file was sent nor that the connection broke.
// What she took is at least what she had and less than what went into his
// socket.
class CancelledDownloads : public LimitedTransfers, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelledDownloads, AnUploadCancelledPartWayCountsWhatTheFriendTookAndStopped) {
  LogCapture log;
  const Limit limit{"at64KBps", 64, 1280 * 1024, GetParam()};
  const std::string big = Bytes(limit.bytes, 4);
  ASSERT_NO_FATAL_FAILURE(Start(limit, big));
  ASSERT_TRUE(RunUntilReceived(static_cast<std::int64_t>(big.size() / 3)));
  const std::int64_t had = AlicesProgress();
  Alice().ControlTransfer("bob", kBig, 0, static_cast<int>(TransferAction::kRemove), false);
  ASSERT_TRUE(WaitUntil([&] { return !Alice().Xfers().GetTransferSlots().ThreadOf(kFromBob).has_value(); }));
  ASSERT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; }));

  const std::optional<TransferHistoryRow> sent = BobsUpload(kBig);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, kTransferInactive) << TransferLines(log);
  EXPECT_GE(sent->progress, had);
  EXPECT_LT(sent->progress, sent->size);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelledDownloads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "relayed" : "direct");
                         });

// The limit is set while big comes at full speed (bob's own upload limit
// makes it last), and lifted later, both without breaking the connection.
// Set, what came before the limit and waits here is read at once: bob goes
// on seeing it taken, and from then on what he counts alice took follows
// what she reads, a buffer or two apart, never megabytes. Lifted, the rest
// comes on the same connection.
struct Change {
  const char* name;
  bool relayed;
  std::int64_t kilobytesPerSecond;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ChangedLimits : public LimitedTransfers, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedLimits, ALimitSetAndLiftedMidFileKeepsTheConnection) {
  LogCapture log;
  const Change& change = GetParam();
  const std::string big = Bytes(6 * 1024 * 1024 + 5, 5);
  ASSERT_NO_FATAL_FAILURE(SignInBoth(change.relayed, big));
  Bob().Xfers().TransferBandwidth().SetLimit(true, 1024 * 1024);
  ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry(kBig, big.size(), 0), false, false));
  ASSERT_TRUE(RunUntilReceived(1024 * 1024));

  const std::int64_t limit = change.kilobytesPerSecond * 1024;
  // Everything beyond what bob counts taken now crosses under the limit.
  const std::int64_t crossed = BobsFigure();
  Alice().Xfers().TransferBandwidth().SetLimit(false, limit);
  // Two wait limits' worth of it: a connection that would break breaks by then.
  ASSERT_TRUE(RunUntilReceived(std::max(crossed, AlicesProgress()) + 2 * m_wait.count() * limit));
  const std::int64_t taken = BobsFigure();
  const std::int64_t read = AlicesProgress();
  // What either side's buffers (and the relay's) may hold, a window's
  // worth of segments (64 KiB each on loopback) and a record or two.
  const std::int64_t buffers = change.relayed ? 1024 * 1024 : 512 * 1024;
  EXPECT_LE(taken - read, buffers) << "bob counted " << taken << " taken while alice had read " << read;
  EXPECT_EQ(Failures(log), "") << TransferLines(log);
  EXPECT_EQ(log.Count("Held to " + std::to_string(change.kilobytesPerSecond) + " KB/s, the receive buffer keeps"), 1);

  Alice().Xfers().TransferBandwidth().SetLimit(false, 0);
  ASSERT_TRUE(inprocess::RunTransfersToTheEnd(Alice(), kFromBob));
  EXPECT_EQ(inprocess::HistoryStatus(Alice(), 1, kBig, "bob"), kTransferCompleted);
  EXPECT_EQ(ReadFileBytes(AlicesCopy("bob-shared/big.bin")), big);
  EXPECT_EQ(log.Count("No longer held to a limit, the receive buffer grows as the system sizes it"), 1);
  EXPECT_EQ(Failures(log), "") << TransferLines(log);
  EXPECT_EQ(Connections(log, change.relayed), 1) << "the download was taken up again:\n" << TransferLines(log);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedLimits,
                         ::testing::Values(Change{"directTo16KBps", false, 16}, Change{"directTo32KBps", false, 32},
                                           Change{"relayedTo16KBps", true, 16}, Change{"relayedTo32KBps", true, 32}),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Limits, HeldDownloads,
                         ::testing::Values(Limit{"at16KBps", 16, 320 * 1024, false},
                                           Limit{"at64KBps", 64, 1280 * 1024, false},
                                           Limit{"relayedAt64KBps", 64, 1280 * 1024, true}),
                         [](const ::testing::TestParamInfo<Limit>& info) { return std::string(info.param.name); });

}  // namespace
