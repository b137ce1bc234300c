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
// Then limits changed while a file comes ("changes"), each beside a
// download that never had a limit, in the same run: a limit of 16 KB/s
// lifted after 20 s (what came each of the first four seconds after the
// lift, and the speed over the rest of the file, beside a new download of
// it), none set
// to 32 KB/s while bob's own upload limit of 3 MB/s makes the file last
// (what crosses the network after the change, as bob counts it), and a
// download at full speed cancelled half-way through the relay (bob's words
// and figure beside what alice had). Some three minutes.
//
//   build/bench/bench/limited_transfer_bench [held|changes]   (both without one)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// The two friends of one case of the changes, alice's downloads of bob's files.
struct ChangeRun {
  explicit ChangeRun(bool relayed) : relayed(relayed) {
    friends.env.RunSteadyClockInRealTime();
    const std::string program = friends.env.Root() + "/program";
    fs::copy_file(kCerts + "/transfer-cert.pem", program + "/cert.pem");
    fs::copy_file(kCerts + "/transfer-key.pem", program + "/key1.pem");
    Require(friends.StartWithBob([&](localservice::LocalServiceSettings& settings) {
      settings.reachable["alice"] = Reachability::No;
      settings.reachable["bob"] = relayed ? Reachability::No : Reachability::Yes;
    }),
            "bob did not start");
    shared = friends.folder.File("bob-shared");
    fs::create_directories(shared);
  }
  // bob shares files of this size under these names, then alice signs in.
  void Share(const std::vector<const char*>& files, std::size_t size) {
    for (const char* file : files) WriteFileBytes(shared + "/" + file, Bytes(size, static_cast<unsigned>(size % 251)));
    Require(inprocess::ShareWithAllFriends(Bob(), shared), "bob's share failed");
    Require(friends.SignInAlice(), "alice did not sign in");
    Require(bench::WaitUntil([&] { return bench::AlicesViewOfBobsPort(Alice()) == (relayed ? 0 : 1); },
                             std::chrono::seconds(30)),
            "alice did not hear bob's address");
  }
  KyCore& Alice() { return *friends.alice.core; }
  KyCore& Bob() { return *friends.bob.core; }
  void Turn() {
    Alice().Xfers().PruneTransferSlots();
    if (!Alice().Xfers().AreXfersIdle()) Alice().Xfers().UpdateXfers();
  }
  void Queue(const char* name, std::size_t size) {
    Require(Alice().QueueDownload("bob", TransferQueueEntry(name, static_cast<std::int64_t>(size), 0), false, false),
            "cannot queue the file");
  }
  bool Received(const char* name, std::int64_t bytes) {
    return bench::WaitUntil(
        [&] {
          Turn();
          return Progress(Alice(), 1, name, "bob") >= bytes;
        },
        std::chrono::minutes(10));
  }
  // What alice received of name each second for the next seconds, in MB/s.
  std::vector<double> Rates(const char* name, int seconds) {
    std::vector<double> rates;
    std::int64_t before = std::max<std::int64_t>(0, Progress(Alice(), 1, name, "bob"));
    for (int second = 0; second < seconds; ++second) {
      const auto end = bench::Clock::now() + std::chrono::seconds(1);
      while (bench::Clock::now() < end) {
        Turn();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      int status = 0;
      std::int64_t now = Progress(Alice(), 1, name, "bob", &status);
      if (status == kTransferCompleted) now = static_cast<std::int64_t>(fs::file_size(shared + "/" + LocalName(name)));
      rates.push_back(static_cast<double>(now - before) / 1e6);
      before = now;
      if (status == kTransferCompleted) break;
    }
    return rates;
  }
  static std::string LocalName(const char* name) { return std::string(name).substr(std::string(name).rfind('\\') + 1); }
  // Until name is complete.
  bool Done(const char* name) {
    return bench::WaitUntil(
        [&] {
          Turn();
          int status = 0;
          Progress(Alice(), 1, name, "bob", &status);
          return status == kTransferCompleted;
        },
        std::chrono::minutes(10));
  }
  // Removes the download and waits until both sides' threads ended.
  void Cancel(const char* name) {
    Alice().ControlTransfer("bob", name, 0, static_cast<int>(TransferAction::kRemove), false);
    Require(bench::WaitUntil([&] { return !Alice().Xfers().GetTransferSlots().ThreadOf(kFromBob).has_value(); },
                             std::chrono::minutes(2)),
            "alice's download did not end");
    Require(bench::WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; }, std::chrono::minutes(2)),
            "bob's upload did not end");
  }
  int Connections(const LogCapture& log) const {
    const TransferWay way = relayed ? TransferWay::kRelay : TransferWay::kDirect;
    return log.Count(std::string(TransferLogPrefix(false, way)) + "Thread started");
  }

  bench::TwoFriends friends;
  const bool relayed;
  std::string shared;
};

std::string Listed(const std::vector<double>& rates) {
  std::string text;
  for (double rate : rates) text += (text.empty() ? "" : " ") + std::to_string(rate).substr(0, 5);
  return text;
}

void LiftedLimit(bool relayed) {
  constexpr std::size_t kSize = 3u * 1024 * 1024 * 1024;
  LogCapture log;
  ChangeRun run(relayed);
  run.Share({"limited.bin", "unlimited.bin"}, kSize);
  run.Alice().Xfers().TransferBandwidth().SetLimit(false, 16 * 1024);
  run.Queue("bob-shared\\limited.bin", kSize);
  Require(run.Received("bob-shared\\limited.bin", 320 * 1024), "the limited download did not come");
  run.Alice().Xfers().TransferBandwidth().SetLimit(false, 0);
  // The chunk read as the limit goes is still paced at 16 KB/s (up to a
  // second), and the friend's chunks follow the rate it measured until its
  // next window (up to three).
  const std::vector<double> first = run.Rates("bob-shared\\limited.bin", 4);
  const std::int64_t after = Progress(run.Alice(), 1, "bob-shared\\limited.bin", "bob");
  auto start = bench::Clock::now();
  Require(run.Done("bob-shared\\limited.bin"), "the lifted download did not end");
  const double lifted = static_cast<double>(kSize - static_cast<std::size_t>(after)) / 1e6 /
                        (bench::MillisecondsSince(start) / 1000);
  const int connections = run.Connections(log);
  start = bench::Clock::now();
  run.Queue("bob-shared\\unlimited.bin", kSize);
  Require(run.Done("bob-shared\\unlimited.bin"), "the unlimited download did not end");
  const double fresh = static_cast<double>(kSize) / 1e6 / (bench::MillisecondsSince(start) / 1000);
  std::printf("  %s, 16 KB/s lifted after 320 KiB of 3 GiB: %d connection%s, %d \"timed out\"; "
              "MB each second after the lift %s, then %.0f MB/s; a new download %.0f MB/s (%.2fx)\n",
              relayed ? "relayed" : "direct", connections, connections == 1 ? "" : "s", log.Count("timed out"),
              Listed(first).c_str(), lifted, fresh, lifted / fresh);
}

void SetLimit(bool relayed) {
  constexpr std::size_t kSize = 256u * 1024 * 1024;
  LogCapture log;
  ChangeRun run(relayed);
  run.Share({"big.bin"}, kSize);
  run.Bob().Xfers().TransferBandwidth().SetLimit(true, 3 * 1024 * 1024);
  run.Queue("bob-shared\\big.bin", kSize);
  Require(run.Received("bob-shared\\big.bin", 6 * 1024 * 1024), "the download did not come");
  const std::vector<double> before = run.Rates("bob-shared\\big.bin", 2);
  run.Alice().Xfers().TransferBandwidth().SetLimit(false, 32 * 1024);
  // What crosses, as bob counts it, from 5 s to 25 s after the change.
  const auto figure = [&] { return Progress(run.Bob(), 2, "bob-shared\\big.bin", "alice"); };
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const std::int64_t from = figure();
  const auto start = bench::Clock::now();
  while (bench::Clock::now() - start < std::chrono::seconds(20)) {
    run.Turn();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double crossing = static_cast<double>(figure() - from) / (bench::MillisecondsSince(start) / 1000) / 1024;
  const int connections = run.Connections(log);
  const int timedOut = log.Count("timed out");
  run.Cancel("bob-shared\\big.bin");
  std::printf("  %s, none set to 32 KB/s at %s MB/s a second: %d connection%s, %d \"timed out\"; "
              "bob saw %.1f KB/s taken from 5 s to 25 s after the change\n",
              relayed ? "relayed" : "direct", Listed(before).c_str(), connections, connections == 1 ? "" : "s",
              timedOut, crossing);
}

void CancelledRelayed() {
  constexpr std::size_t kSize = 64u * 1024 * 1024;
  LogCapture log;
  ChangeRun run(true);
  run.Share({"big.bin"}, kSize);
  run.Bob().Xfers().TransferBandwidth().SetLimit(true, 4 * 1024 * 1024);
  run.Queue("bob-shared\\big.bin", kSize);
  Require(run.Received("bob-shared\\big.bin", kSize / 2), "the download did not get half-way");
  const std::int64_t had = Progress(run.Alice(), 1, "bob-shared\\big.bin", "bob");
  run.Cancel("bob-shared\\big.bin");
  int status = -1;
  const std::int64_t figure = Progress(run.Bob(), 2, "bob-shared\\big.bin", "alice", &status);
  std::printf("  relayed at full speed, cancelled at %.0f %%: %d connection, %d \"timed out\"; bob's figure "
              "%.1f %%, %s\n",
              100.0 * static_cast<double>(had) / kSize, run.Connections(log), log.Count("timed out"),
              100.0 * static_cast<double>(figure) / kSize, StatusWord(status));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (!only.empty() && only != "held" && only != "changes") {
    std::fprintf(stderr, "usage: limited_transfer_bench [held|changes]\n");
    return 2;
  }
  try {
    if (only.empty() || only == "held") {
      std::printf("downloads held to a limit between two clients, the transfers' own time limits\n");
      for (const Case& c : kCases) Run(c);
    }
    if (only.empty() || only == "changes") {
      std::printf("limits changed while a file comes, beside a download that never had one\n");
      for (const bool relayed : {false, true}) LiftedLimit(relayed);
      for (const bool relayed : {false, true}) SetLimit(relayed);
      CancelledRelayed();
    }
    double loads[3] = {};
    getloadavg(loads, 3);
    std::printf("  %d cores, load %.2f %.2f %.2f\n", static_cast<int>(std::thread::hardware_concurrency()), loads[0],
                loads[1], loads[2]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "limited_transfer_bench: " << e.what() << "\n";
    return 1;
  }
}
