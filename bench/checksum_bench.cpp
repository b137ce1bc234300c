// Throughput of ComputeFileChecksum (64 KiB blocks) and of the scans'
// FileHasher (1 MiB blocks, one buffer for all files) next to md5sum's on
// one file that sits in the page cache, alternating the three in each round.
// Prints each round and the medians of (our throughput / md5sum's throughput).
//
//   checksum_bench [folder] [rounds] [MiB]     defaults: $TMPDIR or /tmp, 7, 1024
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/Checksum.h"
#include "base/FileHasher.h"
#include "base/ProgressTracker.h"
#include "base/SystemUtils.h"

// Writes a scratch file, then times three MD5 routes over it in each round: two in this process
// and one as a spawned md5sum process. main reads the file once untimed, then collects one pair of
// time ratios per round, which it sorts at the end for the medians. A round counts only if all
// three runs succeed and the two in-process digests agree; otherwise the scratch file is removed
// and the program exits with 1.
extern char** environ;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The fixed seed gives the same bytes on every run, so runs of equal size hash equal content. One
// 1 MiB block (131072 words of 8 bytes) is refilled for each mebibyte. A failed write ends the
// loop early, and the flush at the end turns any stream error into false.
bool WriteTestFile(const std::string& path, std::size_t mebibytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 generator(42);
  std::vector<std::uint64_t> block(1024 * 1024 / sizeof(std::uint64_t));
  for (std::size_t i = 0; i < mebibytes && out; ++i) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  return static_cast<bool>(out.flush());
}

// Runs md5sum with its output sent to /dev/null; returns the wall time, or a negative value on failure.
double TimeMd5sum(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "md5sum";
  std::vector<char*> argv = {program.data(), const_cast<char*>(path.c_str()), nullptr};
  // The clock starts before the spawn and stops after the wait, so md5sum's process start and exit
  // are part of its time; this weighs more on small files.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double elapsed = Seconds(std::chrono::steady_clock::now() - start);
  // Death by a signal or a non-zero exit gives -1, so a run cut short never passes for a fast one.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  // Clamping to 1 before the cast keeps a negative argument from becoming a huge unsigned size.
  std::size_t mebibytes = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 1024;

  // The process id keeps benches running at once in the same folder off each other's file.
  std::string path = folder + "/quorvel-checksum-bench-" + std::to_string(getpid()) + ".bin";
  if (!WriteTestFile(path, mebibytes)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  auto tracker = std::make_shared<ProgressTracker>("bench");
  std::string checksum;
  ComputeFileChecksum(path, checksum, tracker);  // warms the page cache
  const double megabytes = static_cast<double>(mebibytes);

  FileStatus status;
  GetFileStatus(path, false, status);
  FileHasher hasher;
  std::vector<double> ratios, hasherRatios;
  std::printf("round  ours MiB/s  hasher MiB/s  md5sum MiB/s  ratio  hasher ratio\n");
  for (int round = 1; round <= rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    int result = ComputeFileChecksum(path, checksum, tracker);
    double ours = Seconds(std::chrono::steady_clock::now() - start);
    std::string hashed;
    start = std::chrono::steady_clock::now();
    const FileHasher::Outcome outcome = hasher.Hash(path, {status.size, status.modifiedNs}, hashed, tracker);
    double hasherTime = Seconds(std::chrono::steady_clock::now() - start);
    double theirs = TimeMd5sum(path);
    if (result != kChecksumDone || outcome.result != kChecksumDone || hashed != checksum || theirs <= 0) {
      std::fprintf(stderr, "round %d failed (results %d %d, md5sum %.3f)\n", round, result, outcome.result, theirs);
      std::remove(path.c_str());
      return 1;
    }
    // The size cancels out, so the times divide the other way round: 0.5 s here against 1.0 s for
    // md5sum gives 2.0, twice its throughput.
    double ratio = theirs / ours;  // throughput ratio: ours over md5sum's
    ratios.push_back(ratio);
    hasherRatios.push_back(theirs / hasherTime);
    std::printf("%5d  %10.1f  %12.1f  %12.1f  %5.3f  %12.3f\n", round, megabytes / ours, megabytes / hasherTime,
                megabytes / theirs, ratio, theirs / hasherTime);
  }
  std::remove(path.c_str());
  // The median is read at index size / 2, which needs sorted values: 7 rounds take index 3, the
  // middle, while 4 rounds take index 2, the upper of the middle two.
  std::sort(ratios.begin(), ratios.end());
  std::sort(hasherRatios.begin(), hasherRatios.end());
  std::printf(
      "median ratios (throughput / md5sum's): ComputeFileChecksum %.3f, FileHasher %.3f over %d rounds of %zu MiB\n",
      ratios[ratios.size() / 2], hasherRatios[hasherRatios.size() / 2], rounds, mebibytes);
  return 0;
}
