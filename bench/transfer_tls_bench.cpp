// The transfer socket layer under load, beside openssl in the same run.
//
// 1. One file (1 GiB unless --mib says otherwise) downloaded over loopback
//    through TcpSocket, TlsSocket and the per-file exchange (a sender that
//    reads the file, a receiver that writes one), beside the same bytes sent
//    by `openssl s_server -WWW` to `openssl s_client`, both pinned to the
//    same TLS version and cipher. Rate, CPU seconds per GiB (both ends
//    together: our two threads, openssl's two processes) and the SHA-256 of
//    what arrived.
// 2. 10,000 files of 1 to 16 KiB over one session (request, reply, offset
//    and data for each, the next request sent with the offset), beside one
//    TLS copy of their concatenation through the same layer; every byte of
//    what arrived is checked against the concatenation's SHA-256. Beside
//    them, a round trip of 4 bytes through the layer and over plain TCP:
//    each file waits for one, so the files' round trips over plain TCP are
//    the least the session can take on this machine.
// Both also run through the client's download thread and upload thread
// (TransferThread): the files queued for a friend, asked for one by one,
// written to partial files and renamed, beside the same openssl copy and
// the same concatenation.
//
// Medians of --runs runs (3), the two sides of each pair run in turn.
// Pinned to cores 2-7 when the machine has them; files live in --work
// (/dev/shm when writable), so the disk does not set the pace.
//
//   build/bench/bench/transfer_tls_bench [--mib 1024] [--runs 3] [--work DIR]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/TransferBench.h"
#include "bench/MachineLine.h"
#include "bench/ThreadsBenchClient.h"
#include "bench/Timing.h"
#include "bench/WorkFolder.h"
#include "platform/TcpListener.h"
#include "transfer/DownloadExchange.h"
#include "transfer/PeerOpening.h"
#include "transfer/TransferThread.h"
#include "transfer/UploadExchange.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::CpuSeconds;
using bench::HeadLength;
using bench::PinToCores;
using bench::Require;
using bench::Sha256;
using bench::Sha256OfFiles;
using bench::WriteRandomFile;
using namespace std::chrono_literals;

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;
const char* const kVersion = bench::kOpensslVersion;
const char* const kCipher = bench::kOpensslCipher;
constexpr std::size_t kBlock = 512 * 1024;  // file reads and writes
constexpr std::size_t kChunk = 64 * 1024;   // socket reads and writes
constexpr int kSmallFiles = 10000;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The program folder of an installation: the transfer certificate and key.
std::string MakeProgramFolder(const std::string& work) {
  const std::string folder = work + "/program";
  fs::create_directories(folder);
  fs::copy_file(kCerts + "/transfer-cert.pem", folder + "/cert.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(kCerts + "/transfer-key.pem", folder + "/key1.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(kCerts + "/ca-cert.pem", folder + "/ca-cert.pem", fs::copy_options::overwrite_existing);
  return folder;
}

struct Contexts {
  explicit Contexts(const std::string& folder)
      : server(TlsContext::ForServer(folder).context), peer(TlsContext::ForPeer(folder).context) {
    Require(server && peer, "cannot make the TLS contexts");
    for (SSL_CTX* ctx : {server->Native(), peer->Native()}) {
      SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
      SSL_CTX_set_ciphersuites(ctx, kCipher);
    }
  }
  std::shared_ptr<const TlsContext> server;
  std::shared_ptr<const TlsContext> peer;
};

const ExchangeLimits kLimits;

// The uploading side: each requested name is a file below `root` ("\" for
// "/"), read in blocks and sent in chunks.
void Serve(platform::TcpListener& listener, const TlsContext& server, const std::string& root) {
  platform::AcceptResult accepted = listener.Accept(ExchangeLimits::From(10s));
  Require(accepted.result.ok(), "accept failed");
  const OpeningRead opening = ReadOpening(accepted.socket, ExchangeLimits::From(kLimits.opening));
  Require(opening.ok() && opening.opening == transferwire::Opening::NormalConnect, "bad opening");
  TlsSocket tls(std::move(accepted.socket));
  Require(tls.Handshake(server, ExchangeLimits::From(kLimits.opening)).ok(), "server handshake failed");
  UploadExchange exchange(tls, kLimits);
  std::vector<char> block(kBlock);
  for (;;) {
    UploadExchange::Command command;
    Require(exchange.NextCommand(command).ok(), "command failed");
    if (command.kind != UploadExchange::CommandKind::Request) break;
    std::string path = root + "/" + command.request.name;
    std::replace(path.begin(), path.end(), '\\', '/');
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat status {};
    const bool found = fd >= 0 && fstat(fd, &status) == 0;
    const std::int32_t code = !found                                   ? transferwire::kRefused
                              : status.st_size != command.request.size ? transferwire::kSizeDiffers
                                                                       : transferwire::kAccepted;
    Require(exchange.SendReply(code, "").ok(), "reply failed");
    if (code == transferwire::kAccepted) {
      std::int64_t offset = 0;
      Require(exchange.ReceiveOffset(status.st_size, offset).ok(), "offset failed");
      for (std::int64_t at = offset; at < status.st_size;) {
        const ssize_t got = pread(fd, block.data(), block.size(), at);
        Require(got > 0, "read failed");
        for (ssize_t sent = 0; sent < got;) {
          const auto n = static_cast<std::size_t>(std::min<ssize_t>(got - sent, kChunk));
          Require(exchange.SendData(block.data() + sent, n).ok(), "send failed");
          sent += static_cast<ssize_t>(n);
        }
        at += got;
      }
    }
    if (fd >= 0) close(fd);
  }
  tls.Close(ExchangeLimits::From(1s));
}

struct Wanted {
  std::string name;  // the transfer name
  std::int64_t size;
  std::string to;  // the file written
};

struct Figures {
  double seconds = 0;
  double cpu = 0;
  std::string version;
  std::string cipher;
};

// One session that downloads each wanted file, the uploading side on a thread of its own.
Figures Download(const Contexts& contexts, const std::string& root, const std::vector<Wanted>& wanted) {
  platform::TcpListener listener;
  Require(listener.Listen("127.0.0.1", 0).ok(), "listen failed");
  const double cpuBefore = CpuSeconds(RUSAGE_SELF);
  const auto start = Clock::now();
  auto uploader = std::async(std::launch::async, [&] { Serve(listener, *contexts.server, root); });

  platform::TcpSocket socket;
  Require(socket.Connect("127.0.0.1", listener.Port(), ExchangeLimits::From(10s)).ok(), "connect failed");
  Require(SendDirectOpening(socket, ExchangeLimits::From(10s)).ok(), "opening failed");
  TlsSocket tls(std::move(socket));
  Require(tls.Handshake(*contexts.peer, ExchangeLimits::From(10s)).ok(), "client handshake failed");
  DownloadExchange exchange(tls, kLimits);
  std::vector<char> block(kBlock);
  bool askedAhead = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const Wanted& want = wanted[i];
    std::int32_t reply = -1;
    const ExchangeResult asked = askedAhead ? exchange.ReceiveReply(reply)
                                            : exchange.RequestFile({"bench", want.name, want.size}, reply);
    Require(asked.ok() && reply == 0, "refused " + want.name);
    const int fd = open(want.to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Require(fd >= 0, "cannot create " + want.to);
    // As the download thread does: a file of one block takes the next request with its offset.
    askedAhead = i + 1 < wanted.size() && want.size <= static_cast<std::int64_t>(kBlock);
    transferwire::FileRequest next;
    if (askedAhead) next = {"bench", wanted[i + 1].name, wanted[i + 1].size};
    Require(exchange.SendOffset(0, askedAhead ? &next : nullptr).ok(), "offset failed");
    std::size_t buffered = 0;
    for (std::int64_t left = want.size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
      Require(exchange.ReceiveData(block.data() + buffered, n).ok(), "receive failed");
      buffered += n;
      left -= static_cast<std::int64_t>(n);
      if (buffered + kChunk > block.size() || left == 0) {
        Require(write(fd, block.data(), buffered) == static_cast<ssize_t>(buffered), "write failed");
        buffered = 0;
      }
    }
    close(fd);
  }
  Require(exchange.SendEnd().ok(), "end failed");
  Figures figures;
  figures.version = tls.Version();
  figures.cipher = tls.Cipher();
  tls.Close(ExchangeLimits::From(1s));
  uploader.get();
  figures.seconds = SecondsSince(start);
  figures.cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
  return figures;
}

// The same files queued for a friend and downloaded by the download thread
// from the upload thread (direct way); each arrives in
// <work>/tome/uploader/<name>. The uploading side serves <work>.
Figures ThreadsDownload(const Contexts& contexts, const std::string& work, const std::vector<Wanted>& wanted) {
  fs::remove_all(work + "/tome");
  ThreadsBenchClient downloader("downloader", work + "/tome", work);
  ThreadsBenchClient uploader("uploader", work + "/tome", work);
  for (const Wanted& want : wanted) {
    Require(downloader.manager.QueueDownload("uploader", TransferQueueEntry(want.name, want.size, 0), false, false),
            "cannot queue " + want.name);
  }
  platform::TcpListener listener;
  Require(listener.Listen("127.0.0.1", 0).ok(), "listen failed");
  const auto setup = [&](ThreadsBenchClient& client) {
    return TransferThread::Setup{{client.manager, client, client.rates}, contexts.server, contexts.peer, nullptr,
                                 kLimits, {}};
  };
  const double cpuBefore = CpuSeconds(RUSAGE_SELF);
  const auto start = Clock::now();
  auto down = TransferThread::StartDownload(setup(downloader), {"uploader", kTransferKindFile}, TransferWay::kDirect,
                                            {"127.0.0.1", listener.Port(), {}});
  Require(down != nullptr, "the download thread did not start");
  platform::AcceptResult accepted = listener.Accept(ExchangeLimits::From(10s));
  Require(accepted.result.ok(), "accept failed");
  Require(ReadOpening(accepted.socket, ExchangeLimits::From(10s)).ok(), "bad opening");
  auto up = TransferThread::StartUpload(setup(uploader), "", TransferWay::kDirect, {"", 0, std::move(accepted.socket)});
  Require(up != nullptr, "the upload thread did not start");
  Require(down->WaitFor(std::chrono::hours(1)) && up->WaitFor(std::chrono::hours(1)), "the threads did not end");
  Figures figures;
  figures.seconds = SecondsSince(start);
  figures.cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
  Require(down->Result() == 1 && up->Result() == 1, "the threads' session failed");
  Require(downloader.manager.Queue().GetQueueLength({"uploader", kTransferKindFile}) == -1, "files left in the queue");
  return figures;
}

// The same file from openssl s_server -WWW to openssl s_client.
Figures OpensslCopy(const std::string& work, const std::string& name, const std::string& to) {
  const bench::OpensslFigures copy = bench::OpensslCopy(kCerts, work, name, to);
  return {copy.seconds, copy.cpu, kVersion, kCipher};
}

void BigFile(const bench::TransferOptions& options, const std::string& work, const Contexts& contexts) {
  const std::size_t size = options.mib << 20;
  const double gib = static_cast<double>(size) / (1 << 30);
  WriteRandomFile(work + "/big.bin", size, 1);
  const std::string expected = Sha256(work + "/big.bin");
  std::vector<double> ourRate, ourCpu, sslRate, sslCpu, threadRate, threadCpu;
  bool identical = true;
  Figures ours, theirs, threads;
  for (int run = 0; run < options.runs; ++run) {
    ours = Download(contexts, work, {{"big.bin", static_cast<std::int64_t>(size), work + "/ours.bin"}});
    identical = identical && Sha256(work + "/ours.bin") == expected;
    fs::remove(work + "/ours.bin");
    threads = ThreadsDownload(contexts, work, {{"big.bin", static_cast<std::int64_t>(size), ""}});
    identical = identical && Sha256(work + "/tome/uploader/big.bin") == expected;
    fs::remove_all(work + "/tome");
    theirs = OpensslCopy(work, "big.bin", work + "/theirs.bin");
    identical = identical && Sha256(work + "/theirs.bin", HeadLength(work + "/theirs.bin")) == expected;
    fs::remove(work + "/theirs.bin");
    ourRate.push_back(gib / ours.seconds);
    ourCpu.push_back(ours.cpu / gib);
    sslRate.push_back(gib / theirs.seconds);
    sslCpu.push_back(theirs.cpu / gib);
    threadRate.push_back(gib / threads.seconds);
    threadCpu.push_back(threads.cpu / gib);
    std::printf("  run %d: exchange %.3f s, %.3f CPU s; threads %.3f s, %.3f CPU s; openssl %.3f s, %.3f CPU s\n",
                run + 1, ours.seconds, ours.cpu, threads.seconds, threads.cpu, theirs.seconds, theirs.cpu);
  }
  Require(ours.version == kVersion && ours.cipher == kCipher, "our session used " + ours.version + " " + ours.cipher);
  const double rate = bench::Median(ourRate), baseRate = bench::Median(sslRate);
  const double cpu = bench::Median(ourCpu), baseCpu = bench::Median(sslCpu);
  std::printf("one file of %zu MiB, %s %s, medians of %d runs\n", options.mib, ours.version.c_str(),
              ours.cipher.c_str(), options.runs);
  const double threadsRate = bench::Median(threadRate), threadsCpu = bench::Median(threadCpu);
  std::printf("  exchange  %8.3f GiB/s  %6.3f CPU s/GiB\n", rate, cpu);
  std::printf("  threads   %8.3f GiB/s  %6.3f CPU s/GiB\n", threadsRate, threadsCpu);
  std::printf("  openssl   %8.3f GiB/s  %6.3f CPU s/GiB\n", baseRate, baseCpu);
  std::printf("  exchange: rate ratio %.2fx (goal >= 0.90x), CPU ratio %.2fx (goal <= 1.25x)\n", rate / baseRate,
              cpu / baseCpu);
  std::printf("  threads:  rate ratio %.2fx (goal >= 0.90x), CPU ratio %.2fx (goal <= 1.25x)\n",
              threadsRate / baseRate, threadsCpu / baseCpu);
  std::printf("  SHA-256 %s: %s\n", expected.c_str(), identical ? "identical in every run" : "DIFFERENT");
  fs::remove(work + "/big.bin");
}

constexpr int kTrips = 10000;

// Sends each word of 4 bytes back as it comes.
template <class Socket>
void Echo(Socket& socket) {
  char word[4];
  for (int i = 0; i < kTrips; ++i) {
    Require(socket.ReadExactly(word, 4, ExchangeLimits::From(10s)).ok(), "echo read failed");
    Require(socket.WriteAll(word, 4, ExchangeLimits::From(10s)).ok(), "echo write failed");
  }
}

// Microseconds per word of 4 bytes sent and read back.
template <class Socket>
double Trips(Socket& socket) {
  const auto start = Clock::now();
  char word[4] = {1, 2, 3, 4};
  for (int i = 0; i < kTrips; ++i) {
    Require(socket.WriteAll(word, 4, ExchangeLimits::From(10s)).ok(), "write failed");
    Require(socket.ReadExactly(word, 4, ExchangeLimits::From(10s)).ok(), "read failed");
  }
  return SecondsSince(start) * 1e6 / kTrips;
}

// The time of one round trip of 4 bytes each way over one connection:
// through the same TLS layer when `contexts` is given (a file costs one of
// them: its offset, with the next request, and its data, with the next
// reply, whatever else it costs), else over plain TCP, the least this
// machine's loopback allows whatever runs above it.
double RoundTripMicroseconds(const Contexts* contexts) {
  platform::TcpListener listener;
  Require(listener.Listen("127.0.0.1", 0).ok(), "listen failed");
  auto echo = std::async(std::launch::async, [&] {
    platform::AcceptResult accepted = listener.Accept(ExchangeLimits::From(10s));
    Require(accepted.result.ok(), "accept failed");
    if (!contexts) {
      Echo(accepted.socket);
      return;
    }
    TlsSocket tls(std::move(accepted.socket));
    Require(tls.Handshake(*contexts->server, ExchangeLimits::From(10s)).ok(), "server handshake failed");
    Echo(tls);
    tls.Close(ExchangeLimits::From(1s));
  });
  platform::TcpSocket socket;
  Require(socket.Connect("127.0.0.1", listener.Port(), ExchangeLimits::From(10s)).ok(), "connect failed");
  if (!contexts) {
    const double microseconds = Trips(socket);
    echo.get();
    return microseconds;
  }
  TlsSocket tls(std::move(socket));
  Require(tls.Handshake(*contexts->peer, ExchangeLimits::From(10s)).ok(), "client handshake failed");
  const double microseconds = Trips(tls);
  echo.get();
  tls.Close(ExchangeLimits::From(1s));
  return microseconds;
}

void SmallFiles(const bench::TransferOptions& options, const std::string& work, const Contexts& contexts) {
  fs::create_directories(work + "/small");
  fs::create_directories(work + "/got");
  std::mt19937 random(7);
  std::vector<Wanted> files;
  std::ofstream concatenation(work + "/small.cat", std::ios::binary);
  std::int64_t total = 0;
  for (int i = 0; i < kSmallFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    const std::size_t size = 1024 + random() % (15 * 1024 + 1);
    WriteRandomFile(work + "/small/" + name, size, static_cast<unsigned>(i + 100));
    std::ifstream in(work + "/small/" + name, std::ios::binary);
    concatenation << in.rdbuf();
    files.push_back({std::string("small\\") + name, static_cast<std::int64_t>(size), work + "/got/" + name});
    total += static_cast<std::int64_t>(size);
  }
  concatenation.close();
  // Every byte of every file is checked: the files that arrived, one after
  // another, hash as their concatenation does.
  const std::string expected = Sha256(work + "/small.cat");
  std::vector<std::string> gotFiles, threadsFiles;
  for (const Wanted& file : files) {
    gotFiles.push_back(file.to);
    threadsFiles.push_back(work + "/tome/uploader/small/" + file.name.substr(6));
  }
  const std::string before = bench::MachineLine();
  std::vector<double> many, one, trip, plainTrip, threadsMany, threadsOne, threadsManyCpu, threadsOneCpu;
  bool identical = true, threadsIdentical = true;
  for (int run = 0; run < options.runs; ++run) {
    many.push_back(Download(contexts, work, files).seconds);
    identical = identical && Sha256OfFiles(gotFiles) == expected;
    one.push_back(Download(contexts, work, {{"small.cat", total, work + "/got.cat"}}).seconds);
    identical = identical && Sha256(work + "/got.cat") == expected;
    trip.push_back(RoundTripMicroseconds(&contexts));
    plainTrip.push_back(RoundTripMicroseconds(nullptr));
    const Figures threadsRun = ThreadsDownload(contexts, work, files);
    threadsMany.push_back(threadsRun.seconds);
    threadsManyCpu.push_back(threadsRun.cpu);
    threadsIdentical = threadsIdentical && Sha256OfFiles(threadsFiles) == expected;
    const Figures threadsConcatenation = ThreadsDownload(contexts, work, {{"small.cat", total, ""}});
    threadsOne.push_back(threadsConcatenation.seconds);
    threadsOneCpu.push_back(threadsConcatenation.cpu);
    threadsIdentical = threadsIdentical && Sha256(work + "/tome/uploader/small.cat") == expected;
    fs::remove_all(work + "/tome");
    std::printf("  run %d: %d files %.3f s; their concatenation %.3f s; a round trip %.1f us, over plain TCP %.1f us; "
                "threads: files %.3f s, concatenation %.3f s\n",
                run + 1, kSmallFiles, many.back(), one.back(), trip.back(), plainTrip.back(), threadsMany.back(),
                threadsOne.back());
  }
  const double manyTime = bench::Median(many), oneTime = bench::Median(one);
  std::printf("%d files of 1-16 KiB (%.1f MiB) over one session, medians of %d runs; before: %s; after: %s\n",
              kSmallFiles, static_cast<double>(total) / (1 << 20), options.runs, before.c_str(),
              bench::MachineLine().c_str());
  std::printf("  one session, file by file  %7.3f s  (%.0f files/s, %.1f us a file)\n", manyTime,
              kSmallFiles / manyTime, manyTime * 1e6 / kSmallFiles);
  std::printf("  their concatenation        %7.3f s\n", oneTime);
  const double plainTripTime = bench::Median(plainTrip);
  std::printf("  a round trip of 4 bytes    %7.1f us (one a file); over plain TCP %.1f us\n", bench::Median(trip),
              plainTripTime);
  // Each file waits for one round trip before its data can come, so these
  // alone bound the session from below, whatever runs above the sockets.
  std::printf("  the files' round trips alone, over plain TCP: %d x %.1f us = %.3f s, %.2fx their concatenation\n",
              kSmallFiles, plainTripTime, kSmallFiles * plainTripTime * 1e-6,
              kSmallFiles * plainTripTime * 1e-6 / oneTime);
  std::printf("  ratio %.2fx (goal <= 3x); every byte of every run %s (SHA-256 %s)\n", manyTime / oneTime,
              identical ? "identical" : "DIFFERENT", expected.c_str());
  const double threadsManyTime = bench::Median(threadsMany), threadsOneTime = bench::Median(threadsOne);
  std::printf("  threads: file by file %7.3f s (%.1f us a file), their concatenation %7.3f s\n", threadsManyTime,
              threadsManyTime * 1e6 / kSmallFiles, threadsOneTime);
  std::printf("  threads: CPU (both ends) files %.3f s (%.1f us a file), their concatenation %.3f s\n",
              bench::Median(threadsManyCpu), bench::Median(threadsManyCpu) * 1e6 / kSmallFiles,
              bench::Median(threadsOneCpu));
  std::printf("  threads: ratio %.2fx (goal <= 3x); every byte of every run %s\n", threadsManyTime / threadsOneTime,
              threadsIdentical ? "identical" : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    PinToCores();
    const bench::TransferOptions options = bench::ParseTransferOptions(argc, argv);
    const bench::WorkFolder folder(options.work, "transfer-bench");
    Require(!folder.path().empty(), "cannot make a folder in " + options.work);
    const std::string& work = folder.path();
    const Contexts contexts(MakeProgramFolder(work));
    BigFile(options, work, contexts);
    SmallFiles(options, work, contexts);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "transfer_tls_bench: " << e.what() << "\n";
    return 1;
  }
}
