// Downloads held to a low limit between two clients in this process through
// the local service, paced in real time, with the transfers' own time limits
// (20 s of silence, a minute a step): alice's download limit is set, she
// asks for one of bob's files and, once it comes, for a second one. At a low
// limit the buffers between the two hold more than the limit moves in the
// wait limit, so bob waits for her next request while she reads them.
//
// For each case: the connections alice's side opened, the lines of either
// side that say "timed out", whether the second file followed on the same
// connection, the time beside what the limit alone takes (size / limit),
// and bob's figure for the file once sent; then a download cancelled
// half-way and bob's figure for it. The limits, not the machine, set the
// times: a run takes some twelve minutes.
//
//   build/bench/bench/limited_transfer_bench
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "bench/Timing.h"
#include "bench/TwoFriends.h"
#include "client/KyCore.h"
#include "tests/support/LogCapture.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferNames.h"
#include "transfer/TransferTypes.h"

namespace {

namespace fs = std::filesystem;
using localservice::Reachability;

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;
const char* const kBig = "bob-shared\\big.bin";
const char* const kLater = "bob-shared\\later.bin";
constexpr std::size_t kLaterBytes = 64 * 1024;
const TransferQueueKey kFromBob{"bob", kTransferKindFile};

struct Case {
  const char* way;
  bool relayed;
  std::int64_t kilobytesPerSecond;
  std::size_t kibibytes;
  bool cancelHalfWay;
};

const Case kCases[] = {
    {"direct", false, 16, 5 * 1024, false},  {"direct", false, 32, 2 * 1024, false},
    {"direct", false, 64, 5 * 1024, false},  {"relayed", true, 16, 2 * 1024, false},
    {"relayed", true, 64, 5 * 1024, false},  {"direct", false, 32, 2 * 1024, true},
};

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

std::string Bytes(std::size_t n, unsigned seed) { return inprocess::Bytes(n, seed); }

std::int64_t Progress(KyCore& client, int list, const char* name, const char* user, int* status = nullptr) {
  TransferHistoryRow row;
  if (!client.FindTransferHistoryEntry(list, name, user, row)) return -1;
  if (status) *status = row.status;
  return row.progress;
}

const char* StatusWord(int status) {
  switch (status) {
    case kTransferCompleted:
      return "sent";
    case kTransferInactive:
      return "stopped";
    case kTransferTransferring:
      return "transferring";
    case kTransferNetworkError:
      return "connection lost";
    default:
      return "other";
  }
}

void Run(const Case& c) {
  bench::TwoFriends friends;
  friends.env.RunSteadyClockInRealTime();
  LogCapture log;
  const std::string program = friends.env.Root() + "/program";
  fs::copy_file(kCerts + "/transfer-cert.pem", program + "/cert.pem");
  fs::copy_file(kCerts + "/transfer-key.pem", program + "/key1.pem");
  Require(friends.StartWithBob([&](localservice::LocalServiceSettings& settings) {
    settings.reachable["alice"] = Reachability::No;
    settings.reachable["bob"] = c.relayed ? Reachability::No : Reachability::Yes;
  }),
          "bob did not start");
  const std::string shared = friends.folder.File("bob-shared");
  fs::create_directories(shared);
  const std::size_t size = c.kibibytes * 1024;
  WriteFileBytes(shared + "/big.bin", Bytes(size, 1));
  WriteFileBytes(shared + "/later.bin", Bytes(kLaterBytes, 2));
  KyCore& bob = *friends.bob.core;
  Require(inprocess::ShareWithAllFriends(bob, shared), "bob's share failed");
  Require(friends.SignInAlice(), "alice did not sign in");
  KyCore& alice = *friends.alice.core;
  Require(bench::WaitUntil([&] { return bench::AlicesViewOfBobsPort(alice) == (c.relayed ? 0 : 1); },
                           std::chrono::seconds(30)),
          "alice did not hear bob's address");
  alice.Xfers().TransferBandwidth().SetLimit(false, c.kilobytesPerSecond * 1024);

  const auto turn = [&] {
    alice.Xfers().PruneTransferSlots();
    if (!alice.Xfers().AreXfersIdle()) alice.Xfers().UpdateXfers();
  };
  const auto start = bench::Clock::now();
  Require(alice.QueueDownload("bob", TransferQueueEntry(kBig, size, 0), false, false), "cannot queue the file");
  const auto received = [&](std::int64_t bytes) {
    return bench::WaitUntil(
        [&] {
          turn();
          return Progress(alice, 1, kBig, "bob") >= bytes;
        },
        std::chrono::hours(1));
  };
  const std::string head = std::string(c.way) + " at " + std::to_string(c.kilobytesPerSecond) + " KB/s, " +
                           std::to_string(c.kibibytes) + " KiB";
  if (c.cancelHalfWay) {
    Require(received(static_cast<std::int64_t>(size / 2)), "the download did not get half-way");
    alice.ControlTransfer("bob", kBig, 0, static_cast<int>(TransferAction::kRemove), false);
    Require(bench::WaitUntil([&] { return bob.Xfers().PeerThreadsRunning() == 0; }, std::chrono::minutes(5)),
            "bob's upload did not end");
    int status = -1;
    const std::int64_t figure = Progress(bob, 2, kBig, "alice", &status);
    std::printf("  %s, cancelled at %.0f %%: bob's figure %.0f %%, %s\n", head.c_str(), 50.0,
                100.0 * static_cast<double>(figure) / static_cast<double>(size), StatusWord(status));
    return;
  }
  Require(received(1), "the download did not start");
  Require(alice.QueueDownload("bob", TransferQueueEntry(kLater, kLaterBytes, 0), false, false),
          "cannot queue the second file");
  Require(bench::WaitUntil(
              [&] {
                turn();
                return alice.Transfers().Queue().GetQueueLength(kFromBob) <= 0 &&
                       !alice.Xfers().GetTransferSlots().ThreadOf(kFromBob).has_value();
              },
              std::chrono::hours(1)),
          "the downloads did not end");
  const double seconds = bench::MillisecondsSince(start) / 1000;
  Require(bench::WaitUntil([&] { return bob.Xfers().PeerThreadsRunning() == 0; }, std::chrono::minutes(5)),
          "bob's upload did not end");
  int bigStatus = -1, laterStatus = -1, sentStatus = -1;
  Progress(alice, 1, kBig, "bob", &bigStatus);
  Progress(alice, 1, kLater, "bob", &laterStatus);
  const std::int64_t figure = Progress(bob, 2, kBig, "alice", &sentStatus);
  const TransferWay way = c.relayed ? TransferWay::kRelay : TransferWay::kDirect;
  const int connections = log.Count(std::string(TransferLogPrefix(false, way)) + "Thread started");
  const double alone = static_cast<double>(size + kLaterBytes) / static_cast<double>(c.kilobytesPerSecond * 1024);
  std::printf("  %s: %d connection%s, %d \"timed out\", both files %s, second on the same connection: %s; "
              "%.1f s, the limit alone %.1f s (%.2fx); bob's figure %.0f %%, %s\n",
              head.c_str(), connections, connections == 1 ? "" : "s", log.Count("timed out"),
              bigStatus == kTransferCompleted && laterStatus == kTransferCompleted ? "complete" : "NOT complete",
              connections == 1 ? "yes" : "no", seconds, alone, seconds / alone,
              100.0 * static_cast<double>(figure) / static_cast<double>(size), StatusWord(sentStatus));
}

}  // namespace

int main() {
  try {
    std::printf("downloads held to a limit between two clients, the transfers' own time limits\n");
    for (const Case& c : kCases) Run(c);
    double loads[3] = {};
    getloadavg(loads, 3);
    std::printf("  load %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "limited_transfer_bench: " << e.what() << "\n";
    return 1;
  }
}
