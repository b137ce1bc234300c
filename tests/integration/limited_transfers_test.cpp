// Downloads held to a low limit between two clients in this process and the
// local service, paced in real time. The friend's upload hands the data to
// its socket far faster than the downloader reads it, and then waits for the
// next request while the buffers between the two drain at the downloader's
// rate: many times the wait limit (shortened here, so that small files show
// it). A wait goes on while the friend takes data, so the download ends on
// the one connection it began on; the uploader counts what the friend took,
// not what went into the socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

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
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice\n", 0,
                                        [&](localservice::LocalServiceSettings& settings) {
                                          settings.reachable["alice"] = localservice::Reachability::No;
                                          settings.reachable["bob"] = limit.relayed ? localservice::Reachability::No
                                                                                    : localservice::Reachability::Yes;
                                        });
    ASSERT_TRUE(m_service);
    const auto shortWaits = [](KyCore::Services& services) {
      services.exchangeLimits.wait = 5s;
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
      return contacts && contacts->GetUserInfo(info) && info.ip == "127.0.0.1" && info.open == (limit.relayed ? 0 : 1);
    }));
    Alice().Xfers().TransferBandwidth().SetLimit(false, limit.kilobytesPerSecond * 1024);
    ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry(kBig, big.size(), 0), false, false));
  }

  // The timer's transfer steps until alice's download of big has received at least this much.
  bool RunUntilReceived(std::int64_t bytes) {
    return WaitUntil(
        [&] {
          if (!Alice().Xfers().AreXfersIdle()) Alice().Xfers().UpdateXfers();
          TransferHistoryRow row;
          return Alice().FindTransferHistoryEntry(1, kBig, "bob", row) && row.progress >= bytes;
        },
        120s);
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
  inprocess::Peer m_bob;
  inprocess::Peer m_alice;
};

class HeldDownloads : public LimitedTransfers, public ::testing::WithParamInterface<Limit> {};

// The large file and a file asked for while it comes both arrive over the
// one connection, and neither side times out. Through the relay, what the
// relay holds is out of bob's sight: it holds little, but at 16 KB/s still
// more than the shortened wait limit lets pass.
TEST_P(HeldDownloads, ADownloadHeldToALowLimitEndsOnOneConnectionAndTheNextFileFollowsOnIt) {
  LogCapture log;
  const std::string big = Bytes(GetParam().bytes, 3);
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), big));
  ASSERT_TRUE(RunUntilReceived(1));
  ASSERT_TRUE(Alice().QueueDownload("bob", TransferQueueEntry(kLater, m_later.size(), 0), false, false));
  ASSERT_TRUE(inprocess::RunTransfersToTheEnd(Alice(), kFromBob));

  EXPECT_EQ(inprocess::HistoryStatus(Alice(), 1, kBig, "bob"), kTransferCompleted);
  EXPECT_EQ(inprocess::HistoryStatus(Alice(), 1, kLater, "bob"), kTransferCompleted);
  EXPECT_EQ(ReadFileBytes(AlicesCopy("bob-shared/big.bin")), big);
  EXPECT_EQ(ReadFileBytes(AlicesCopy("bob-shared/later.txt")), m_later);
  std::string failures;
  for (const std::string& line : log.Matching("timed out")) failures += "\n" + line;
  for (const std::string& line : log.Matching("Network error")) failures += "\n" + line;
  EXPECT_EQ(failures, "");
  const TransferWay way = GetParam().relayed ? TransferWay::kRelay : TransferWay::kDirect;
  EXPECT_EQ(log.Count(std::string(TransferLogPrefix(false, way)) + "Thread started"), 1)
      << "the download was taken up again";
  ASSERT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; }));
  for (const char* name : {kBig, kLater}) {
    SCOPED_TRACE(name);
    const std::optional<TransferHistoryRow> sent = BobsUpload(name);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, kTransferCompleted);
    EXPECT_EQ(sent->progress, sent->size);
  }
}

// alice cancels the download part-way: bob's side counts what she took and
// says the upload stopped, not that the file was sent.
TEST_F(LimitedTransfers, AnUploadCancelledPartWayCountsWhatTheFriendTook) {
  const Limit limit{"at64KBps", 64, 1280 * 1024, false};
  const std::string big = Bytes(limit.bytes, 4);
  ASSERT_NO_FATAL_FAILURE(Start(limit, big));
  ASSERT_TRUE(RunUntilReceived(static_cast<std::int64_t>(big.size() / 3)));
  Alice().ControlTransfer("bob", kBig, 0, static_cast<int>(TransferAction::kRemove), false);
  ASSERT_TRUE(WaitUntil([&] { return !Alice().Xfers().GetTransferSlots().ThreadOf(kFromBob).has_value(); }));
  ASSERT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; }));

  const std::optional<TransferHistoryRow> sent = BobsUpload(kBig);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, kTransferInactive);
  EXPECT_LT(sent->progress, sent->size);
}

INSTANTIATE_TEST_SUITE_P(Limits, HeldDownloads,
                         ::testing::Values(Limit{"at16KBps", 16, 320 * 1024, false},
                                           Limit{"at64KBps", 64, 1280 * 1024, false},
                                           Limit{"relayedAt64KBps", 64, 1280 * 1024, true}),
                         [](const ::testing::TestParamInfo<Limit>& info) { return std::string(info.param.name); });

}  // namespace
