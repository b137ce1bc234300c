/*
 * Makes and hashes the benchmarks' files and times the openssl baseline. OpensslCopy runs a server
 * and a client through Spawn, which sends their output to files, and Reap collects each one's CPU
 * time. The client's output still has the HTTP head in front, so HeadLength finds the offset to
 * pass to Sha256 as skip. Failures mostly go through Require and so end in an exception.
 */
#include "bench/TransferBench.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/Timing.h"
#include "platform/TcpListener.h"

extern char** environ;

namespace bench {

namespace {

// A multiple of 8, so WriteRandomFile's 64-bit words fill a block exactly: 65536 of them.
constexpr std::size_t kBlock = 512 * 1024;

double Seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& folder, const std::string& in,
            const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order added, so the child is already in folder when it opens in and
  // out. s_server -WWW serves names relative to its current folder, which is why the change is
  // needed.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Require(spawned == 0, "cannot start " + argv[0]);
  return pid;
}

// Waits for a child; its CPU seconds.
double Reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would add up all those waited
  // for so far.
  Require(wait4(pid, &status, 0, &usage) == pid, "wait failed");
  return Seconds(usage);
}

std::uint16_t FreePort() {
  platform::TcpListener probe;
  Require(probe.Listen("127.0.0.1", 0).ok(), "no free port");
  return probe.Port();
}

}  // namespace

TransferOptions ParseTransferOptions(int argc, char** argv) {
  TransferOptions options;
  // Arguments are taken in pairs: an unknown name is skipped with its value, and a last name
  // without a value is ignored. "--runs 5 --mib" sets runs to 5 and leaves mib at 1024.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--mib") options.mib = std::stoul(argv[i + 1]);
    if (name == "--runs") options.runs = std::stoi(argv[i + 1]);
    if (name == "--work") options.work = argv[i + 1];
  }
  if (options.work.empty()) options.work = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return options;
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

void PinToCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const unsigned count = std::thread::hardware_concurrency();
  // An unknown core count is reported as 0 and also leaves the process unpinned.
  if (count < 8) return;
  for (int core = 2; core <= 7; ++core) CPU_SET(core, &cores);
  // The mask is set on the calling thread and inherited by the threads and processes it starts
  // afterwards, so pinning belongs before those.
  sched_setaffinity(0, sizeof cores, &cores);
}

double CpuSeconds(int who) {
  rusage usage{};
  // RUSAGE_CHILDREN covers only children already waited for, so a child counts here once Reap has
  // returned.
  getrusage(who, &usage);
  return Seconds(usage);
}

void WriteRandomFile(const std::string& path, std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(kBlock / 8);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < size;) {
    for (auto& word : block) word = random();
    // The last block is cut to what remains: 1000000 bytes are written as 524288 and then 475712.
    // The same seed and size give the same file.
    const std::size_t n = std::min(kBlock, size - done);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  Require(out.good(), "cannot write " + path);
}

// The files one after another, each from `skip` on.
static std::string HashFiles(const std::vector<std::string>& paths, std::size_t skip) {
  // One context runs through all the files and is finished once, which makes the digest that of
  // their concatenation.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(kBlock);
  for (const std::string& path : paths) {
    const int fd = open(path.c_str(), O_RDONLY);
    // Require throws on the next line, so the context has to be freed first.
    if (fd < 0) EVP_MD_CTX_free(context);
    Require(fd >= 0, "cannot read " + path);
    lseek(fd, static_cast<off_t>(skip), SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
      EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
    }
    close(fd);
  }
  unsigned char digest[32];
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    // Two digits for each byte keep leading zeros: 10 becomes "0a", and the 32 bytes give 64
    // characters.
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string Sha256(const std::string& path, std::size_t skip) { return HashFiles({path}, skip); }

std::string Sha256OfFiles(const std::vector<std::string>& paths) { return HashFiles(paths, 0); }

OpensslFigures OpensslCopy(const std::string& certs, const std::string& folder, const std::string& name,
                           const std::string& to) {
  using namespace std::chrono_literals;
  const std::string port = std::to_string(FreePort());
  const std::string serverLog = folder + "/s_server.log";
  // With -naccept 1 the server exits after one connection, which lets the Reap below return.
  const pid_t server = Spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + port, "-cert",
                              certs + "/transfer-cert.pem", "-key", certs + "/transfer-key.pem", "-WWW", "-naccept",
                              "1", "-tls1_3", "-ciphersuites", kOpensslCipher},
                             folder, "/dev/null", serverLog);
  // Readiness is read from the server's log, since a trial connection would use up the only one it
  // accepts.
  Require(WaitUntil(
              [&] {
                std::ifstream log(serverLog);
                std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
                return text.find("ACCEPT") != std::string::npos;
              },
              10s),
          "s_server did not start");
  const std::string request = folder + "/request.txt";
  // The unnamed stream is closed at the end of this statement, so the request is on disk before
  // the client opens it.
  std::ofstream(request) << "GET /" << name << " HTTP/1.0\r\n\r\n";
  const auto start = Clock::now();
  // -quiet keeps session details out of the output, and it also keeps the client reading after its
  // input ends, which happens as soon as the short request is sent.
  const pid_t client = Spawn(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-quiet", "-tls1_3", "-ciphersuites", kOpensslCipher},
      folder, request, to);
  OpensslFigures figures;
  figures.cpu = Reap(client);
  // Taken before the server is reaped, so neither its start nor its exit is in the seconds, though
  // its CPU figure covers its whole life.
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.cpu += Reap(server);
  return figures;
}

std::size_t HeadLength(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::size_t end = head.find("\r\n\r\n");
  Require(end != std::string::npos, "s_client wrote no HTTP head");
  // The four bytes of the blank line belong to the head: found at 41, the file starts at 45. The
  // search covers the first 4096 bytes only.
  return end + 4;
}

}  // namespace bench
