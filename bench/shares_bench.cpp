// Latency of a friend's file request (SharesDb::GetSharedFilePathFromFilename:
// the share's name, the visibility rule, the indexed row and the path check
// on the disk) for random files of 100k files in 10 shares, beside the bare
// indexed SELECT of the same row run by the sqlite3 shell on the same
// database (one shell process, one statement per request, timed from
// writing the statement to reading its answer) and beside that SELECT
// prepared once in this process. Rounds of the three alternate; the
// figures are the median and the 95th percentile of all requests.
//
//   shares_bench [files] [requests per round] [rounds]   defaults: 100000, 5000, 5
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/SharesBenchDatabase.h"
#include "bench/SqliteShell.h"
#include "bench/Timing.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace {

using bench::Figures;
using bench::Summarise;

using bench::kFilesPerFolder;
using bench::kShares;
using Request = bench::SharedFileRow;  // a friend asks by the table path

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "shares_bench: %s\n", what);
  return ok;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(kShares * kFilesPerFolder, std::atoi(argv[1])) : 100000;
  const int perRound = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TempDir dir;
  Database database;
  std::vector<std::string> sharePaths;
  std::vector<Request> all;
  if (!Check(bench::OpenSharesBenchDatabase(database, env, dir.path(), files, sharePaths, all),
             "the database is not set up"))
    return 1;
  SharesDb& shares = *database.GetTable<SharesDb>();

  std::mt19937 random(7);
  std::vector<double> ours;
  std::vector<double> shell;
  std::vector<double> bare;
  bench::SqliteShell sqlite(database.GetPath());
  if (!Check(sqlite.Ok(), "the sqlite3 shell does not start (apt-get install sqlite3)")) return 1;
  sqlite3* db = nullptr;
  if (!Check(sqlite3_open_v2(database.GetPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK,
             "the database does not open read-only"))
    return 1;

  std::printf("%d files in %d shares, %d requests per round\n", files, kShares, perRound);
  std::printf("round  ours median/p95 us  shell median/p95 us  prepared median/p95 us\n");
  for (int round = 1; round <= rounds; ++round) {
    std::vector<const Request*> sample;
    for (int i = 0; i < perRound; ++i) sample.push_back(&all[random() % all.size()]);
    std::vector<double> oursRound;
    std::vector<double> shellRound;
    std::vector<double> bareRound;
    for (const Request* request : sample) {
      const auto start = Clock::now();
      const std::string local = shares.GetSharedFilePathFromFilename(request->tablePath, "bob");
      oursRound.push_back(Microseconds(Clock::now() - start));
      if (!Check(local == request->localPath, "a request was not answered")) return 1;
    }
    for (const Request* request : sample) {
      const std::string statement = "SELECT id FROM " + SharesDb::ShareTableName(request->sharePath) +
                                    " WHERE path=" + Quoted(request->tablePath) + " AND deleted=0 AND type=0;";
      const auto start = Clock::now();
      const std::string answer = sqlite.Ask(statement);
      shellRound.push_back(Microseconds(Clock::now() - start));
      if (!Check(!answer.empty(), "the shell found no row")) return 1;
    }
    for (const Request* request : sample) {
      sqlite3_stmt* select = nullptr;
      const std::string sql = SharesDb::FileRowByPathSql(request->sharePath);
      sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);  // outside the timing: prepared once in real use
      const auto start = Clock::now();
      sqlite3_bind_text(select, 1, request->tablePath.c_str(), -1, SQLITE_TRANSIENT);
      const bool found = sqlite3_step(select) == SQLITE_ROW;
      bareRound.push_back(Microseconds(Clock::now() - start));
      sqlite3_finalize(select);
      if (!Check(found, "the prepared select found no row")) return 1;
    }
    const Figures o = Summarise(oursRound);
    const Figures s = Summarise(shellRound);
    const Figures b = Summarise(bareRound);
    std::printf("%5d  %8.1f / %-8.1f  %8.1f / %-8.1f   %8.1f / %-8.1f\n", round, o.median, o.p95, s.median, s.p95,
                b.median, b.p95);
    ours.insert(ours.end(), oursRound.begin(), oursRound.end());
    shell.insert(shell.end(), shellRound.begin(), shellRound.end());
    bare.insert(bare.end(), bareRound.begin(), bareRound.end());
  }
  sqlite3_close(db);
  const Figures o = Summarise(ours);
  const Figures s = Summarise(shell);
  const Figures b = Summarise(bare);
  std::printf(
      "all    ours %.1f / %.1f us, sqlite3 shell %.1f / %.1f us, prepared select %.1f / %.1f us (median / p95)\n",
      o.median, o.p95, s.median, s.p95, b.median, b.p95);
  std::printf("ratio  ours / shell: median %.2f, p95 %.2f; ours / prepared select: median %.1f, p95 %.1f\n",
              o.median / s.median, o.p95 / s.p95, o.median / b.median, o.p95 / b.p95);
  return 0;
}
