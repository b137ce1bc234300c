// A friend's whole browse listing (SharesDb::GenerateBrowseAnswer) of 10
// shares holding 100k files, beside the sqlite3 shell selecting the same
// columns of the same rows from all ten share tables; and one search of
// those files (SharesDb::GenerateSearchXML: the full-text table filled from
// the visible shares, then queried), beside the shell filling the same fts3
// table from the same tables and running the same MATCH. The shell reads
// the same database file and writes to /dev/null. Each round runs ours and
// the shell's in turn, the order swapped every round; the figures are
// medians over the rounds. The shell's figures include its start (opening
// the database and reading the schema), measured apart with a bare
// `SELECT 1` each round, and the ratios are given both with and without it.
//
//   shares_browse_bench [files] [rounds] [search words]   defaults: 100000, 7, file00042
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/SharesBenchDatabase.h"
#include "bench/Timing.h"
#include "shares/FriendPaths.h"
#include "shares/SharesDb.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

bool Check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "shares_browse_bench: %s\n", what.c_str());
  return ok;
}

// The sqlite3 shell running sql on the database, its output written to
// output; its wall time in ms, or a negative value when it fails.
double TimedShell(const std::string& dbPath, const std::string& sql, const std::string& output = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {"/usr/bin/sqlite3", "-batch", "-bail", "-readonly", dbPath, sql};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = bench::Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = bench::MillisecondsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

std::size_t LineCount(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// What the listing reads: the same columns of every live row of every share.
std::string BareSelectSql(const std::vector<SharesDb::FriendShare>& shares) {
  std::string sql;
  for (const SharesDb::FriendShare& share : shares) {
    sql += "SELECT id, name, path, type, deleted, modifiedTime, size, folders, files, checksum, dateAdded FROM " +
           SharesDb::ShareTableName(share.path) + " WHERE deleted=0;";
  }
  return sql;
}

// The search's fill and query, written out as the shell runs them.
std::string SearchSql(const std::vector<SharesDb::FriendShare>& shares, const std::string& words) {
  std::string sql = "CREATE VIRTUAL TABLE temp.searchTable USING fts3(filepath, tags, filesize, hash);";
  for (const SharesDb::FriendShare& share : shares) {
    sql += "INSERT INTO temp.searchTable (filepath, tags, filesize, hash) SELECT " + Quoted(share.name) +
           " || substr(path, " + std::to_string(ShareFolderName(share.path).size() + 1) +
           "), tag, size, checksum FROM " + SharesDb::ShareTableName(share.path) + " WHERE type=0 AND deleted=0;";
  }
  return sql + "SELECT filepath, filesize, hash FROM temp.searchTable WHERE filepath MATCH " + Quoted(words) +
         " LIMIT 1000;";
}

// Runs ours and the shell's, ours first when oursFirst; false when either fails.
bool Pair(bool oursFirst, const std::function<double()>& ours, const std::function<double()>& shell,
          std::vector<double>& oursMs, std::vector<double>& shellMs) {
  double o = -1;
  double s = -1;
  if (oursFirst) o = ours();
  s = shell();
  if (!oursFirst) o = ours();
  oursMs.push_back(o);
  shellMs.push_back(s);
  return o >= 0 && s >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(bench::kShares * bench::kFilesPerFolder, std::atoi(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;
  const std::string words = argc > 3 ? argv[3] : "file00042";

  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TempDir dir;
  Database database;
  std::vector<std::string> sharePaths;
  std::vector<bench::SharedFileRow> rows;
  if (!Check(bench::OpenSharesBenchDatabase(database, env, dir.path(), files, sharePaths, rows),
             "the database is not set up")) {
    return 1;
  }
  SharesDb& shares = *database.GetTable<SharesDb>();
  const std::vector<SharesDb::FriendShare> visible = shares.GetFriendShares();
  if (!Check(visible.size() == sharePaths.size(), "not every share is live")) return 1;
  const std::string dbPath = database.GetPath();
  const std::string selectSql = BareSelectSql(visible);
  const std::string searchSql = SearchSql(visible, words);

  // A file line each, a start and an end line for the answer, each share and each folder.
  std::size_t folders = 0;
  for (int s = 0; s < bench::kShares; ++s) {
    folders += static_cast<std::size_t>((files / bench::kShares + bench::kFilesPerFolder - 1) / bench::kFilesPerFolder);
  }
  const std::size_t expectedLines = rows.size() + 2 + 2 * visible.size() + 2 * folders;
  std::size_t listingBytes = 0;
  auto browse = [&]() -> double {
    std::vector<std::string> lines;
    const auto start = bench::Clock::now();
    const bool ok = shares.GenerateBrowseAnswer("bob", -1, "", lines);
    const double ms = bench::MillisecondsSince(start);
    listingBytes = 0;
    for (const std::string& line : lines) listingBytes += line.size();
    return Check(ok && lines.size() == expectedLines,
                 "the listing has " + std::to_string(lines.size()) + " lines, not " + std::to_string(expectedLines))
               ? ms
               : -1;
  };
  // Every share holds the words' file when they name one.
  std::size_t found = 0;
  auto search = [&]() -> double {
    std::vector<SearchResultRow> results;
    const auto start = bench::Clock::now();
    const bool ok = shares.GenerateSearchXML("bob", words, results);
    const double ms = bench::MillisecondsSince(start);
    found = results.size();
    return Check(ok && found > 0, "the search found nothing") ? ms : -1;
  };
  auto shellSelect = [&] { return TimedShell(dbPath, selectSql); };
  auto shellSearch = [&] { return TimedShell(dbPath, searchSql); };
  auto shellStart = [&] { return TimedShell(dbPath, "SELECT 1;"); };

  // Warms the page cache and both sides' first runs, and checks that the
  // shell reads a row for each folder and file and finds what ours found.
  const std::string shellOut = dir.path() + "/shell.out";
  if (!Check(browse() >= 0 && search() >= 0, "ours failed") ||
      !Check(TimedShell(dbPath, selectSql, shellOut) >= 0, "the sqlite3 shell failed (apt-get install sqlite3)") ||
      !Check(LineCount(shellOut) == rows.size() + folders, "the shell's select read other rows") ||
      !Check(TimedShell(dbPath, searchSql, shellOut) >= 0 && LineCount(shellOut) == found,
             "the shell's search found other rows")) {
    return 1;
  }
  std::printf("%zu files in %zu shares (%zu folders), listing %.2f MB, search \"%s\": %zu results, %d rounds\n",
              rows.size(), visible.size(), folders, static_cast<double>(listingBytes) / 1e6, words.c_str(), found,
              rounds);
  std::printf("round  listing ms  shell select ms  listing MB/s  search ms  shell fill+query ms  shell start ms\n");
  std::vector<double> listing, select, searching, shellSearching, starts, listingRatios, searchRatios;
  for (int round = 1; round <= rounds; ++round) {
    const bool oursFirst = round % 2 == 1;
    if (!Pair(oursFirst, browse, shellSelect, listing, select) ||
        !Pair(oursFirst, search, shellSearch, searching, shellSearching)) {
      return 1;
    }
    starts.push_back(shellStart());
    if (!Check(starts.back() >= 0, "the sqlite3 shell failed")) return 1;
    listingRatios.push_back(listing.back() / select.back());
    searchRatios.push_back(searching.back() / shellSearching.back());
    std::printf("%5d  %10.1f  %15.1f  %12.1f  %9.1f  %19.1f  %14.1f\n", round, listing.back(), select.back(),
                static_cast<double>(listingBytes) / 1e3 / listing.back(), searching.back(), shellSearching.back(),
                starts.back());
  }
  const double listingMs = bench::Median(listing);
  const double selectMs = bench::Median(select);
  const double searchMs = bench::Median(searching);
  const double shellSearchMs = bench::Median(shellSearching);
  const double startMs = bench::Median(starts);
  std::printf("medians: listing %.1f ms (%.1f MB/s), shell select %.1f ms; search %.1f ms, shell fill+query %.1f ms; "
              "shell start %.1f ms\n",
              listingMs, static_cast<double>(listingBytes) / 1e3 / listingMs, selectMs, searchMs, shellSearchMs,
              startMs);
  std::printf("ratios of the medians: listing / select %.2f (goal <= 2), search / shell %.2f (goal <= 1.5)\n",
              listingMs / selectMs, searchMs / shellSearchMs);
  std::printf("without the shell's start: listing / select %.2f, search / shell %.2f\n",
              listingMs / std::max(0.1, selectMs - startMs), searchMs / std::max(0.1, shellSearchMs - startMs));
  std::printf("median of the rounds' ratios: listing / select %.2f, search / shell %.2f\n",
              bench::Median(listingRatios), bench::Median(searchRatios));
  return 0;
}
