// A friend's tree of 100k files (10 shares, 10 folders in each, 10 below
// each of those, 100 files at the bottom) beside one folder of 10k files.
// Two figures, each beside the sqlite3 shell (one process, statements fed on
// a pipe, timed from writing them to reading the whole answer) selecting the
// same rows on the same file:
// - the listing of the 10k-file folder for the pages
//   (BrowseDb::GenerateBrowseXMLForFolder), beside the shell selecting that
//   folder's rows with the listing's filter and order;
// - the roll-up of totals after one file deep in the tree changed its size
//   (BrowseDb::UpdateFolderTotalsUpwards over the four folders above it, the
//   writes included), beside the shell running the same status and count
//   queries on those four folders.
// Rounds alternate ours and the shell's; the figures are the median and the
// 95th percentile of all samples.
//
//   browse_bench [rounds] [listings per round] [roll-ups per round]   defaults: 5, 20, 200
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BrowseBenchDatabase.h"
#include "bench/SqliteShell.h"
#include "bench/BrowseBenchDatabase.h"
#include "bench/Timing.h"
#include "peers/BrowseDb.h"
#include "peers/KyContactList.h"
#include "storage/Database.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace {

using bench::Figures;
using bench::Summarise;

constexpr int kShares = 10;
constexpr int kFanOut = 10;
constexpr int kFilesPerFolder = 100;
constexpr int kListedFiles = 10000;

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "browse_bench: %s\n", what);
  return ok;
}

class TreeWriter {
 public:
  explicit TreeWriter(sqlite3* db) : m_db(db) {}
  std::int64_t Add(const std::string& path, const std::string& name, int type, std::int64_t parent, int status,
                   std::int64_t size) {
    SqlStatement insert(m_db,
                        "INSERT INTO BrowseData (nick, path, name, status, viewed, type, hash, dateMod, size, "
                        "parent, dateAdd) VALUES ('bob', ?1, ?2, ?3, 1, ?4, ?5, ?6, ?7, ?8, 1);",
                        {path, name, std::int64_t{status}, std::int64_t{type},
                         type == 0 ? "0123456789abcdef0123456789abcdef" : "", std::int64_t{1700000000} + m_count,
                         size, parent});
    ++m_count;
    return insert.Run() ? SQLite3LastInsertRowID(m_db) : -1;
  }
  long Count() const { return m_count; }

 private:
  sqlite3* m_db;
  long m_count = 0;
};

std::string Join(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "\\" + name;
}

// bob's tree; the deepest folder of the first share and the id of the file
// whose size the roll-up follows.
bool WriteTree(Database& database, std::vector<std::int64_t>& chain, std::int64_t& changedFile, long& rows) {
  ScopedTransaction transaction(database, "BENCH: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  TreeWriter writer(db);
  const std::int64_t root = writer.Add("", "bob", 1, 0, 0, 0);
  for (int s = 0; s < kShares; ++s) {
    const std::string share = "Share" + std::to_string(s);
    const std::int64_t shareId = writer.Add(share, share, 1, root, 0, 0);
    for (int a = 0; a < kFanOut; ++a) {
      const std::string middle = Join(share, "Folder" + std::to_string(a));
      const std::int64_t middleId = writer.Add(middle, "Folder" + std::to_string(a), 1, shareId, 0, 0);
      for (int b = 0; b < kFanOut; ++b) {
        const std::string leaf = Join(middle, "Album" + std::to_string(b));
        const std::int64_t leafId = writer.Add(leaf, "Album" + std::to_string(b), 1, middleId, 0, 0);
        for (int f = 0; f < kFilesPerFolder; ++f) {
          const std::string name = "track" + std::to_string(f) + ".mp3";
          const std::int64_t id = writer.Add(Join(leaf, name), name, 0, leafId, f % 3, 1000 + f);
          if (s == 0 && a == 0 && b == 0 && f == 0) {
            changedFile = id;
            chain = {leafId, middleId, shareId, root};
          }
        }
      }
    }
  }
  const std::int64_t big = writer.Add("Big", "Big", 1, root, 0, 0);
  for (int f = 0; f < kListedFiles; ++f) {
    const std::string name = "file" + std::to_string(f) + ".dat";
    writer.Add(Join("Big", name), name, 0, big, 1, 4096 + f);
  }
  rows = writer.Count();
  return transaction.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int listings = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const int rollUps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;

  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TempDir dir;
  Database database;
  if (!Check(bench::OpenBrowseBenchDatabase(database, env, dir.path()), "the database does not open")) return 1;
  BrowseDb& browse = *database.GetTable<BrowseDb>();
  database.Exec("UPDATE Contacts SET indexing=0, last_browse=1700000000 WHERE userid='bob-id';");

  std::vector<std::int64_t> chain;
  std::int64_t changedFile = 0;
  long rows = 0;
  if (!Check(WriteTree(database, chain, changedFile, rows), "the tree is not written")) return 1;
  const std::int64_t root = chain.back();
  auto start = bench::Clock::now();
  browse.GenerateFileStatusesInFolder(root, false, true, -1);
  browse.GenerateFoldersInfo(root, 0);
  std::printf("%ld rows; full recount of statuses and totals: %.1f ms\n", rows, bench::MillisecondsSince(start));

  bench::SqliteShell shell(database.GetPath());
  if (!Check(shell.Ok() && shell.Ask("SELECT 1;") == "1", "the sqlite3 shell does not start (apt-get install sqlite3)"))
    return 1;

  std::string listingSql;
  {
    std::string bigId = shell.Ask("SELECT id FROM BrowseData WHERE nick='bob' AND path='Big';");
    listingSql = "SELECT id, type, status, name, size, dateMod, hash, folders, files, subscribeLevel, viewed "
                 "FROM BrowseData WHERE parent=" + bigId + BrowseDb::ShownRowsCondition(0) +
                 " ORDER BY type DESC, LOWER(name) ASC;";
  }
  std::string rollUpSql;
  for (std::int64_t id : chain) {
    rollUpSql += "SELECT DISTINCT status, type FROM BrowseData WHERE parent=" + std::to_string(id) + ";\n";
    rollUpSql += "SELECT COALESCE(SUM(size), 0), COALESCE(SUM(CASE WHEN type=1 THEN files ELSE 1 END), 0), "
                 "COALESCE(SUM(CASE WHEN type=1 THEN folders + 1 ELSE 0 END), 0), COALESCE(MAX(dateMod), 0) "
                 "FROM BrowseData WHERE parent=" + std::to_string(id) + BrowseDb::ShownRowsCondition(0) + ";\n";
  }

  std::vector<double> oursListing, shellListing, oursRollUp, shellRollUp;
  std::int64_t size = 1000;
  for (int round = 1; round <= rounds; ++round) {
    for (int i = 0; i < listings; ++i) {
      std::string out;
      start = bench::Clock::now();
      browse.GenerateBrowseXMLForFolder("bob-id", "Big", &out, false, 0);
      oursListing.push_back(bench::MillisecondsSince(start));
      if (!Check(std::count(out.begin(), out.end(), '\n') == kListedFiles, "the listing is incomplete")) return 1;
    }
    for (int i = 0; i < listings; ++i) {
      start = bench::Clock::now();
      const long lines = shell.AskAll(listingSql);
      shellListing.push_back(bench::MillisecondsSince(start));
      if (!Check(lines == kListedFiles, "the shell's listing is incomplete")) return 1;
    }
    for (int i = 0; i < rollUps; ++i) {
      size = size == 1000 ? 1001 : 1000;  // the counts stay; only the size moves, all the way up
      database.Exec("UPDATE BrowseData SET size=" + std::to_string(size) + " WHERE id=" +
                    std::to_string(changedFile) + ";");
      start = bench::Clock::now();
      browse.UpdateFolderTotalsUpwards(chain.front(), 0);
      oursRollUp.push_back(bench::MillisecondsSince(start) * 1000);
    }
    for (int i = 0; i < rollUps; ++i) {
      start = bench::Clock::now();
      const long lines = shell.AskAll(rollUpSql);
      shellRollUp.push_back(bench::MillisecondsSince(start) * 1000);
      if (!Check(lines > 0, "the shell's roll-up queries failed")) return 1;
    }
    std::printf("round %d done\n", round);
  }
  const std::string rootSize = shell.Ask("SELECT size FROM BrowseData WHERE id=" + std::to_string(root) + ";");
  if (!Check(!rootSize.empty(), "the root's size is not readable")) return 1;

  const Figures ol = Summarise(oursListing), sl = Summarise(shellListing);
  const Figures orr = Summarise(oursRollUp), sr = Summarise(shellRollUp);
  std::printf("listing of %d files:  ours %.2f / %.2f ms, sqlite3 shell %.2f / %.2f ms (median / p95); "
              "ratio median %.2f, p95 %.2f\n",
              kListedFiles, ol.median, ol.p95, sl.median, sl.p95, ol.median / sl.median, ol.p95 / sl.p95);
  std::printf("roll-up over %zu folders: ours %.1f / %.1f us, sqlite3 shell %.1f / %.1f us (median / p95); "
              "ratio median %.2f, p95 %.2f\n",
              chain.size(), orr.median, orr.p95, sr.median, sr.p95, orr.median / sr.median, orr.p95 / sr.p95);
  return 0;
}
