// One file downloaded between two clients in this process through the local
// service, as the client does it: alice queues bob's file, her scheduler asks
// the service for bob's address and starts the download thread, directly to
// bob's port or, when the service says neither port is open, through the
// service's TLS relay. Beside each, the same bytes sent by
// `openssl s_server -WWW` to `openssl s_client` with the same TLS version and
// cipher, in turn in the same run.
//
// Medians of --runs runs (3) of the time from the queueing to the empty queue,
// the rate and the CPU seconds per GiB (the whole process: both clients and
// the service; openssl: both processes), and the SHA-256 of what arrived.
// Pinned to cores 2-7 when the machine has them; files live in --work
// (/dev/shm when writable), so the disk does not set the pace.
//
//   build/bench/bench/peer_transfer_bench [--mib 1024] [--runs 3] [--work DIR]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/TransferBench.h"
#include "bench/Timing.h"
#include "bench/TwoFriends.h"
#include "bench/WorkFolder.h"
#include "client/KyCore.h"
#include "settings/SettingsStore.h"
#include "transfer/TransferTypes.h"

namespace {

namespace fs = std::filesystem;
using bench::Require;
using localservice::Reachability;

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;
const char* const kName = "bob-shared\\big.bin";

struct Way {
  const char* name;
  Reachability bob;  // alice's port is closed both ways
  int bobOpen;       // what alice hears of bob's direct port
};

const Way kWays[] = {{"direct", Reachability::Yes, 1}, {"relayed", Reachability::No, 0}};

struct Samples {
  std::vector<double> rate, cpu;
  void Add(double gib, double seconds, double cpu) {
    rate.push_back(gib / seconds);
    this->cpu.push_back(cpu / gib);
  }
};

// alice downloads bob's file once, her timer turned every millisecond;
// the seconds from the queueing to the empty queue.
double DownloadOnce(KyCore& alice, std::int64_t size, const std::string& to) {
  fs::remove(to);
  const TransferQueueKey key{"bob", kTransferKindFile};
  const auto start = bench::Clock::now();
  Require(alice.QueueDownload("bob", TransferQueueEntry(kName, size, 0), false, false), "cannot queue the file");
  Require(bench::WaitUntil(
              [&] {
                alice.Xfers().PruneTransferSlots();
                if (!alice.Xfers().AreXfersIdle()) alice.Xfers().UpdateXfers();
                return alice.Transfers().Queue().GetQueueLength(key) <= 0 &&
                       !alice.Xfers().GetTransferSlots().ThreadOf(key).has_value();
              },
              std::chrono::minutes(10)),
          "the download did not end");
  const double seconds = bench::MillisecondsSince(start) / 1000;
  TransferHistoryRow row;
  Require(alice.FindTransferHistoryEntry(1, kName, "bob", row) && row.status == kTransferCompleted,
          "the download did not complete");
  return seconds;
}

// The runs of one way, each beside an openssl copy of the same file.
void RunWay(const Way& way, const bench::TransferOptions& options, const std::string& big, const std::string& expected,
            Samples& ours, Samples& theirs, bool& identical) {
  bench::TwoFriends friends;
  const std::string program = friends.env.Root() + "/program";
  fs::copy_file(kCerts + "/transfer-cert.pem", program + "/cert.pem");
  fs::copy_file(kCerts + "/transfer-key.pem", program + "/key1.pem");
  Require(friends.StartWithBob([&](localservice::LocalServiceSettings& settings) {
    settings.reachable["alice"] = Reachability::No;
    settings.reachable["bob"] = way.bob;
  }),
          "bob did not start");
  const std::string shared = friends.folder.File("bob-shared");
  fs::create_directories(shared);
  std::error_code linked;
  fs::create_hard_link(big, shared + "/big.bin", linked);
  if (linked) fs::copy_file(big, shared + "/big.bin");
  Require(inprocess::ShareWithAllFriends(*friends.bob.core, shared), "bob's share failed");
  Require(friends.SignInAlice(), "alice did not sign in");
  KyCore& alice = *friends.alice.core;
  Require(bench::WaitUntil([&] { return bench::AlicesViewOfBobsPort(alice) == way.bobOpen; },
                           std::chrono::seconds(30)),
          "alice did not hear bob's address");
  const std::string to = alice.GetDatabase()->GetTable<SettingsStore>()->GetToMeDir() + "/" +
                         alice.GetContactNick("bob") + "/bob-shared/big.bin";
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(big));
  const double gib = static_cast<double>(size) / (1 << 30);
  const std::string folder = fs::path(big).parent_path().string();
  for (int run = 0; run < options.runs; ++run) {
    const double cpuBefore = bench::CpuSeconds(RUSAGE_SELF);
    const double seconds = DownloadOnce(alice, size, to);
    const double cpu = bench::CpuSeconds(RUSAGE_SELF) - cpuBefore;
    identical = identical && bench::Sha256(to) == expected;
    fs::remove(to);
    ours.Add(gib, seconds, cpu);
    const std::string copy = folder + "/theirs.bin";
    const bench::OpensslFigures openssl = bench::OpensslCopy(kCerts, folder, fs::path(big).filename(), copy);
    identical = identical && bench::Sha256(copy, bench::HeadLength(copy)) == expected;
    fs::remove(copy);
    theirs.Add(gib, openssl.seconds, openssl.cpu);
    std::printf("  %s run %d: %.3f s, %.3f CPU s; openssl %.3f s, %.3f CPU s\n", way.name, run + 1, seconds, cpu,
                openssl.seconds, openssl.cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    bench::PinToCores();
    const bench::TransferOptions options = bench::ParseTransferOptions(argc, argv);
    const bench::WorkFolder folder(options.work, "peer-transfer-bench");
    Require(!folder.path().empty(), "cannot make a folder in " + options.work);
    // The clients' folders (their shares, their downloads) below the same place.
    setenv("TMPDIR", folder.path().c_str(), 1);
    const std::string big = folder.path() + "/big.bin";
    bench::WriteRandomFile(big, options.mib << 20, 1);
    const std::string expected = bench::Sha256(big);
    std::vector<Samples> ours(std::size(kWays)), theirs(std::size(kWays));
    bool identical = true;
    for (std::size_t i = 0; i < std::size(kWays); ++i) {
      RunWay(kWays[i], options, big, expected, ours[i], theirs[i], identical);
    }
    double loads[3] = {};
    getloadavg(loads, 3);
    std::printf("one file of %zu MiB between two clients, %s %s for openssl, medians of %d runs, %u cores, "
                "load %.2f %.2f %.2f\n",
                options.mib, bench::kOpensslVersion, bench::kOpensslCipher, options.runs,
                std::thread::hardware_concurrency(), loads[0], loads[1], loads[2]);
    const double goals[] = {0.85, 0.5};
    for (std::size_t i = 0; i < std::size(kWays); ++i) {
      const double rate = bench::Median(ours[i].rate), baseRate = bench::Median(theirs[i].rate);
      std::printf("  %-8s %8.3f GiB/s %6.3f CPU s/GiB; openssl %8.3f GiB/s %6.3f CPU s/GiB; "
                  "rate ratio %.2fx (goal >= %.2fx)\n",
                  kWays[i].name, rate, bench::Median(ours[i].cpu), baseRate, bench::Median(theirs[i].cpu),
                  rate / baseRate, goals[i]);
    }
    std::printf("  SHA-256 %s: %s\n", expected.c_str(), identical ? "identical in every run" : "DIFFERENT");
    return identical ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "peer_transfer_bench: " << e.what() << "\n";
    return 1;
  }
}
