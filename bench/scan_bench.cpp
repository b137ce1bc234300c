// The scans of a shared folder beside the system's own tools on the same
// files: the first scan of a generated tree (into a fresh database) against
// a walk with `find` plus `md5sum` of every file in one process, and the
// rescan of the unchanged tree against the bare walk and against a walk that
// reads each entry's size and time as a rescan must (`find -printf`). Two
// trees: many small files, and a few large ones (which the scan hashes on
// several cores). Each round runs them in turn with a warm page cache; the
// figures are medians over the rounds, with the bytes each scan hashed and
// the rows and commits the rescan wrote (an unchanged tree: none). The
// scans hash as they do in the client (no stand-in checksum function); the
// machine line (cores, load) is printed with the figures, since the machine
// may be shared: run it under `taskset -c` to see the figures on fewer cores.
//
//   scan_bench [folder] [rounds] [small files] [large files] [MiB per large file]
//   defaults: $TMPDIR or /tmp, 5, 100000, 8, 256
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/MachineLine.h"
#include "bench/Timing.h"
#include "peers/KyContactList.h"
#include "platform/SystemInfo.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/support/DataVersion.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

using bench::Clock;
using bench::Median;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "scan_bench: %s\n", what);
  return ok;
}

// Runs a program with its output thrown away; its wall time, or a negative value on failure.
double Timed(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = Seconds(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

struct Tree {
  std::string name;
  std::string root;
  std::string list;  // the files' paths, NUL-separated, for xargs
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};

// count files of sizeFrom..sizeTo bytes, perFolder in each folder, ten folders in each folder above them.
bool Generate(Tree& tree, std::int64_t count, std::int64_t sizeFrom, std::int64_t sizeTo, std::int64_t perFolder) {
  std::mt19937_64 random(42);
  std::ofstream list(tree.list, std::ios::binary | std::ios::trunc);
  std::vector<char> bytes;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t folder = i / perFolder;
    const std::string dir = tree.root + "/d" + std::to_string(folder / 10) + "/d" + std::to_string(folder % 10);
    if (i % perFolder == 0) std::filesystem::create_directories(dir);
    const std::string path = dir + "/f" + std::to_string(i) + ".dat";
    const std::int64_t size =
        sizeFrom + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(sizeTo - sizeFrom + 1));
    bytes.resize(static_cast<std::size_t>(size));
    for (std::size_t b = 0; b + 8 <= bytes.size(); b += 8) {
      const std::uint64_t word = random();
      std::copy(reinterpret_cast<const char*>(&word), reinterpret_cast<const char*>(&word) + 8, bytes.begin() + b);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
    list << path << '\0';
    tree.files += 1;
    tree.bytes += size;
  }
  return static_cast<bool>(list.flush());
}

struct Round {
  double walk, statWalk, md5sum, firstScan, rescan;
  std::int64_t firstHashed, rescanHashed, rescanRows;
  int rescanCommits;
};

// A fresh user database with the tree shared, the full rescan timed twice.
bool ScanTwice(FakeEnv& env, const std::string& configRoot, int round, const Tree& tree, Round& out) {
  const std::string config = configRoot + "/round" + std::to_string(round);
  std::filesystem::create_directories(config);
  env.SetFolder(platform::Folder::Config, config);
  Database database;
  database.InstallTable(std::make_unique<SettingsStore>());
  database.InstallTable(std::make_unique<SharesDb>());
  database.InstallTable(std::make_unique<KyContactList>());
  if (!Check(database.Init(config, "alice"), "the database does not open")) return false;
  SharesDb& shares = *database.GetTable<SharesDb>();
  if (!Check(shares.AddShare(tree.root, false), "the tree is not shared")) return false;

  const SharesDb::ScanWork before = shares.GetScanWork();
  auto start = Clock::now();
  const bool first = shares.RescanAll(false);
  out.firstScan = Seconds(Clock::now() - start);
  const SharesDb::ScanWork afterFirst = shares.GetScanWork();
  out.firstHashed = afterFirst.bytesHashed - before.bytesHashed;
  sqlite3* observer = nullptr;
  sqlite3_open_v2((config + "/alice/alice.db").c_str(), &observer, SQLITE_OPEN_READONLY, nullptr);
  const std::int64_t versionBefore = DataVersion(observer);
  start = Clock::now();
  const bool second = shares.RescanAll(false);
  out.rescan = Seconds(Clock::now() - start);
  const SharesDb::ScanWork afterRescan = shares.GetScanWork();
  out.rescanHashed = afterRescan.bytesHashed - afterFirst.bytesHashed;
  out.rescanRows = afterRescan.rowsWritten - afterFirst.rowsWritten;
  const std::int64_t versionAfter = DataVersion(observer);
  sqlite3_close(observer);
  out.rescanCommits = versionBefore < 0 || versionAfter < 0 ? -1 : (versionAfter != versionBefore ? 1 : 0);
  std::int32_t folders = 0, files = 0;
  std::int64_t bytes = 0;
  shares.GetShareTotals(tree.root, folders, files, bytes);
  database.Close();
  std::filesystem::remove_all(config);
  return Check(first && second, "a rescan did not complete") &&
         Check(files == tree.files && bytes == tree.bytes, "the share's totals are not the tree's");
}

// Ratio goals: the first scan against walk + md5sum (small files) or md5sum
// alone (large files), and the rescan against the walk that reads sizes and times.
struct Goals {
  double first;
  double rescan;
};

std::string Goal(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, " (goal <= %.2fx)", ratio);
  return text;
}

bool Bench(FakeEnv& env, const std::string& configRoot, const Tree& tree, int rounds, const Goals& goals) {
  std::printf("\n%s: %lld files, %.1f MiB\n", tree.name.c_str(), static_cast<long long>(tree.files),
              static_cast<double>(tree.bytes) / (1024.0 * 1024.0));
  // Warms the page cache for everyone.
  if (!Check(Timed({"find", tree.root}) >= 0 && Timed({"xargs", "-0", "-a", tree.list, "md5sum"}) >= 0,
             "find or md5sum does not run")) {
    return false;
  }
  std::printf("round   walk s  stat walk s  md5sum s  first scan s  rescan s  hashed first / rescan (bytes)  "
              "rescan rows / commits\n");
  std::int64_t rescanHashed = 0, rescanRows = 0;  // over all rounds
  std::vector<double> walks, statWalks, sums, firsts, rescans, firstRatios, sumRatios, rescanRatios, statRatios;
  for (int round = 1; round <= rounds; ++round) {
    Round r{};
    r.walk = Timed({"find", tree.root});
    r.statWalk = Timed({"find", tree.root, "-printf", "%s %T@\n"});
    r.md5sum = Timed({"xargs", "-0", "-a", tree.list, "md5sum"});
    if (!Check(r.walk >= 0 && r.statWalk >= 0 && r.md5sum >= 0, "find or md5sum failed")) return false;
    if (!ScanTwice(env, configRoot, round, tree, r)) return false;
    std::printf("%5d  %7.3f  %11.3f  %8.3f  %12.3f  %8.3f  %lld / %lld  %lld / %d\n", round, r.walk, r.statWalk,
                r.md5sum, r.firstScan, r.rescan, static_cast<long long>(r.firstHashed),
                static_cast<long long>(r.rescanHashed), static_cast<long long>(r.rescanRows), r.rescanCommits);
    if (!Check(r.firstHashed == tree.bytes && r.rescanHashed == 0, "the scans hashed other bytes than expected") ||
        !Check(r.rescanRows == 0 && r.rescanCommits == 0, "the rescan of the unchanged tree wrote rows")) {
      return false;
    }
    rescanHashed += r.rescanHashed;
    rescanRows += r.rescanRows;
    walks.push_back(r.walk);
    statWalks.push_back(r.statWalk);
    sums.push_back(r.md5sum);
    firsts.push_back(r.firstScan);
    rescans.push_back(r.rescan);
    firstRatios.push_back(r.firstScan / (r.walk + r.md5sum));
    sumRatios.push_back(r.firstScan / r.md5sum);
    rescanRatios.push_back(r.rescan / r.walk);
    statRatios.push_back(r.rescan / r.statWalk);
  }
  std::printf("medians: walk %.3f s, stat walk %.3f s, md5sum %.3f s, first scan %.3f s, rescan %.3f s\n",
              Median(walks), Median(statWalks), Median(sums), Median(firsts), Median(rescans));
  std::printf("rescan %.3f s (%lld bytes hashed, %lld rows written) beside find -printf '%%s %%T@' %.3f s: %.2fx",
              Median(rescans), static_cast<long long>(rescanHashed), static_cast<long long>(rescanRows),
              Median(statWalks), Median(statRatios));
  if (goals.rescan > 0) std::printf(" (goal <= %.2fx)", goals.rescan);
  std::printf("; rescan / bare walk %.2fx\n", Median(rescanRatios));
  std::printf("first scan %.3f s beside walk + md5sum %.3f s: %.2fx%s; beside md5sum alone: %.2fx%s\n",
              Median(firsts), Median(walks) + Median(sums), Median(firstRatios),
              goals.rescan > 0 ? Goal(goals.first).c_str() : "", Median(sumRatios),
              goals.rescan > 0 ? "" : Goal(goals.first).c_str());
  std::printf("machine after: %s\n", bench::MachineLine().c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::int64_t smallFiles = argc > 3 ? std::max(100, std::atoi(argv[3])) : 100000;
  const std::int64_t largeFiles = argc > 4 ? std::max(1, std::atoi(argv[4])) : 8;
  const std::int64_t largeMiB = argc > 5 ? std::max(1, std::atoi(argv[5])) : 256;

  FakeEnv env;
  ScopedEnvInstaller installed(env);
  env.SetFolder(platform::Folder::Documents, "");  // no group folders
  const std::string base = folder + "/quorvel-scan-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(base);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
  } cleanup{base};

  Tree small{"small files", base + "/small", base + "/small.list"};
  Tree large{"large files", base + "/large", base + "/large.list"};
  const std::int64_t largeSize = largeMiB * 1024 * 1024;
  if (!Check(Generate(small, smallFiles, 512, 8192, 100), "the small tree cannot be written") ||
      !Check(Generate(large, largeFiles, largeSize, largeSize, largeFiles), "the large tree cannot be written")) {
    return 1;
  }
  const unsigned cores = platform::UsableCores();
  std::printf("%d rounds in %s; %u usable cores; machine before: %s\n", rounds, base.c_str(), cores,
              bench::MachineLine().c_str());
  // The large files are hashed side by side: on 4 cores or more the scan
  // should take at most half of one md5sum's time, on 2 at most 0.8 of it.
  const Goals smallGoals{1.2, 1.5};
  const Goals largeGoals{cores >= 4 ? 0.5 : 0.8, 0.0};
  if (!Bench(env, base + "/config", small, rounds, smallGoals) ||
      !Bench(env, base + "/config", large, rounds, largeGoals)) {
    return 1;
  }
  return 0;
}
