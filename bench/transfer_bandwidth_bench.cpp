// Bandwidth limits held by the download and upload threads over loopback.
//
// A limit of --kib KB/s (1,024) is set on one client and held for
// --seconds (30):
// 1. one download under a download limit: the achieved rate;
// 2. two downloads from two friends under the same download limit: the
//    rate of both together and each one's part of the limit;
// 3. and 4. the same with an upload limit: one upload, then two uploads to
//    two friends.
// Goals: the achieved rate within 5 % of the limit; each of two transfers at
// least 40 % of it. A download's bytes are counted where they arrive, an
// upload's where they leave (the other side's socket buffers would
// otherwise count as moved). The files are larger than the time allows,
// and the threads are stopped when the time is up.
//
//   build/bench/bench/transfer_bandwidth_bench [--kib 1024] [--seconds 30] [--work DIR]
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ThreadsBenchClient.h"
#include "bench/WorkFolder.h"
#include "platform/TcpListener.h"
#include "transfer/PeerOpening.h"
#include "transfer/TlsContext.h"
#include "transfer/TransferThread.h"
#include "transfer/TransferTypes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;
const char* const kFile = "big.bin";

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

struct Options {
  int kib = 1024;
  int seconds = 30;
  std::string work = ".";
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--kib") {
      options.kib = std::atoi(argv[i + 1]);
    } else if (name == "--seconds") {
      options.seconds = std::atoi(argv[i + 1]);
    } else if (name == "--work") {
      options.work = argv[i + 1];
    } else {
      throw std::runtime_error("usage: transfer_bandwidth_bench [--kib 1024] [--seconds 30] [--work DIR]");
    }
  }
  Require(options.kib > 0 && options.seconds > 0, "--kib and --seconds must be above 0");
  return options;
}

void PinToCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (std::thread::hardware_concurrency() < 8) return;
  for (int core = 2; core <= 7; ++core) CPU_SET(core, &cores);
  sched_setaffinity(0, sizeof cores, &cores);
}

struct Contexts {
  explicit Contexts(const std::string& work) {
    const std::string folder = work + "/program";
    fs::create_directories(folder);
    for (const auto& [from, to] : {std::pair{"transfer-cert.pem", "cert.pem"}, {"transfer-key.pem", "key1.pem"}}) {
      fs::copy_file(kCerts + "/" + from, folder + "/" + to, fs::copy_options::overwrite_existing);
    }
    server = TlsContext::ForServer(folder).context;
    peer = TlsContext::ForPeer(folder).context;
    Require(server && peer, "cannot make the TLS contexts");
  }
  std::shared_ptr<const TlsContext> server;
  std::shared_ptr<const TlsContext> peer;
};

// One client of the run: its id, its folders below the run's folder.
std::unique_ptr<ThreadsBenchClient> Client(const std::string& work, const std::string& id) {
  return std::make_unique<ThreadsBenchClient>(id, work + "/" + id + "/tome", work + "/" + id + "/shared");
}

struct Scenario {
  const char* what;
  bool upload;  // the limit is the uploading client's
  int pairs;    // transfers at once
};

struct Result {
  double total = 0;            // bytes per second, all transfers together
  std::vector<double> shares;  // each transfer's part of the limit
};

Result Run(const Options& options, const Contexts& contexts, const std::string& work, const Scenario& scenario) {
  fs::remove_all(work + "/clients");
  const std::string root = work + "/clients";
  const std::int64_t limit = std::int64_t{options.kib} * 1024;
  // Enough bytes that no file ends before the time is up.
  const std::int64_t size = limit * (options.seconds + 10);

  // The limited client is "me"; each other side is a friend of its own.
  auto me = Client(root, "me");
  std::vector<std::unique_ptr<ThreadsBenchClient>> friends;
  for (int i = 0; i < scenario.pairs; ++i) friends.push_back(Client(root, "friend" + std::to_string(i)));
  me->rates.SetLimit(scenario.upload, limit);
  const auto share = [&](ThreadsBenchClient& client) {
    const std::string file = root + "/" + client.OwnUserId() + "/shared/" + kFile;
    fs::create_directories(fs::path(file).parent_path());
    // Sparse: the pace, not the disk, is measured.
    std::ofstream(file, std::ios::binary).flush();
    std::error_code error;
    fs::resize_file(file, static_cast<std::uintmax_t>(size), error);
    Require(!error, "cannot make " + file);
  };

  platform::TcpListener listener;
  Require(listener.Listen("127.0.0.1", 0).ok(), "listen failed");
  const auto setup = [&](ThreadsBenchClient& client) {
    return TransferThread::Setup{{client.manager, client, client.rates}, contexts.server, contexts.peer, nullptr,
                                 ExchangeLimits{}, {}};
  };
  std::vector<std::shared_ptr<TransferThread>> threads;
  const auto start = std::chrono::steady_clock::now();
  for (auto& other : friends) {
    ThreadsBenchClient& downloader = scenario.upload ? *other : *me;
    ThreadsBenchClient& uploader = scenario.upload ? *me : *other;
    share(uploader);
    Require(downloader.manager.QueueDownload(uploader.OwnUserId(), TransferQueueEntry(kFile, size, 0), false, false),
            "cannot queue");
    auto down = TransferThread::StartDownload(setup(downloader), {uploader.OwnUserId(), kTransferKindFile},
                                              TransferWay::kDirect, {"127.0.0.1", listener.Port(), {}});
    Require(down != nullptr, "the download thread did not start");
    platform::AcceptResult accepted = listener.Accept(ExchangeLimits::From(10s));
    Require(accepted.result.ok(), "accept failed");
    Require(ReadOpening(accepted.socket, ExchangeLimits::From(10s)).ok(), "bad opening");
    auto up = TransferThread::StartUpload(setup(uploader), "", TransferWay::kDirect,
                                          {"", 0, std::move(accepted.socket)});
    Require(up != nullptr, "the upload thread did not start");
    threads.push_back(down);
    threads.push_back(up);
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(options.seconds));
  // Each transfer's bytes as the limited side last reported them.
  Result result;
  std::int64_t bytes = 0;
  std::vector<std::int64_t> each;
  for (auto& other : friends) {
    TransferHistoryRow row;
    const bool found = scenario.upload ? me->manager.FindTransferHistoryEntry(2, kFile, other->OwnUserId(), row)
                                       : me->manager.FindTransferHistoryEntry(1, kFile, other->OwnUserId(), row);
    Require(found, "no history row for " + other->OwnUserId());
    each.push_back(row.progress);
    bytes += row.progress;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& thread : threads) thread->Stop();
  for (auto& thread : threads) Require(thread->WaitFor(std::chrono::milliseconds(60000)), "a thread did not end");
  result.total = static_cast<double>(bytes) / seconds;
  for (std::int64_t moved : each) result.shares.push_back(static_cast<double>(moved) / seconds / limit);
  fs::remove_all(root);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    PinToCores();
    const Options options = Parse(argc, argv);
    const bench::WorkFolder folder(options.work, "bandwidth-bench");
    Require(!folder.path().empty(), "cannot make a folder in " + options.work);
    const std::string& work = folder.path();
    const Contexts contexts(work);
    const double limit = options.kib * 1024.0;
    const Scenario scenarios[] = {{"one download, download limit", false, 1},
                                  {"two downloads from two friends, download limit", false, 2},
                                  {"one upload, upload limit", true, 1},
                                  {"two uploads to two friends, upload limit", true, 2}};
    std::printf("limit %d KB/s (%.0f B/s) held for %d s\n", options.kib, limit, options.seconds);
    bool met = true;
    for (const Scenario& scenario : scenarios) {
      const Result result = Run(options, contexts, work, scenario);
      const double off = (result.total / limit - 1) * 100;
      const bool rateMet = off >= -5 && off <= 5;
      std::printf("  %-48s %9.0f B/s  %+5.1f %% of the limit (goal within 5 %%) %s\n", scenario.what, result.total,
                  off, rateMet ? "met" : "MISSED");
      met = met && rateMet;
      if (result.shares.size() < 2) continue;
      for (std::size_t i = 0; i < result.shares.size(); ++i) {
        const bool shareMet = result.shares[i] >= 0.4;
        std::printf("    transfer %zu: %5.1f %% of the limit (goal >= 40 %%) %s\n", i + 1, result.shares[i] * 100,
                    shareMet ? "met" : "MISSED");
        met = met && shareMet;
      }
    }
    return met ? 0 : 2;
  } catch (const std::exception& e) {
    std::cerr << "transfer_bandwidth_bench: " << e.what() << "\n";
    return 1;
  }
}
