// A friend's listing of 100k files in 1k folders (10 shares of 100 folders
// of 100 files) merged into the browse database (BrowseDb::ParseBrowseXML):
// - the first parse, into an empty tree;
// - the same listing again, which must write no row (sqlite3_total_changes);
// - an incremental listing that changes 1% of the files (10 in every tenth
//   folder);
// beside, in the same run, the same rows bulk-inserted in one transaction
// with prepared statements (each of the two beside the other's rows). Each
// round runs all four; the figures are the median and the 95th percentile
// of the rounds, and their ratios, with the core count and the load
// average before and after the rounds.
//
//   browse_parse_bench [rounds]   default: 5
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BrowseBenchDatabase.h"
#include "bench/MachineLine.h"
#include "bench/Timing.h"
#include "peers/BrowseDb.h"
#include "peers/KyContactList.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace {

using bench::Figures;
using bench::Summarise;

constexpr int kShares = 10;
constexpr int kFoldersPerShare = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::int64_t kBrowseTime = 1700000000;

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "browse_parse_bench: %s\n", what);
  return ok;
}

std::string Hash(long n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032lx", n);
  return text;
}

std::string ShareName(int s) { return "Share" + std::to_string(s); }
std::string FolderName(int f) { return "Folder" + std::to_string(f); }
std::string FileName(int n) { return "track" + std::to_string(n) + ".mp3"; }
bool Changed(int folder, int file) { return folder % 10 == 0 && file < 10; }

// The whole listing, or (incremental) only the changed files with the lines
// of their folders, their content changed.
void WriteListing(const std::string& path, bool incremental) {
  std::ofstream out(path, std::ios::binary);
  out << "<response browseTime=\"" << kBrowseTime + (incremental ? 100 : 0) << "\" localUUID=\"uuid-1\" incremental=\""
      << (incremental ? 1 : 0) << "\" >\n";
  long n = 0;
  for (int s = 0; s < kShares; ++s) {
    out << "<file fid=\"" << ShareName(s) << "\" name=\"" << ShareName(s) << "\" folders=\"" << kFoldersPerShare
        << "\" files=\"" << kFoldersPerShare * kFilesPerFolder << "\" size=\"0\" aTime=\"0\">\n";
    for (int f = 0; f < kFoldersPerShare; ++f) {
      const bool listed = !incremental || f % 10 == 0;
      if (listed) {
        out << "<file fid=\"" << FolderName(f) << "\" name=\"" << FolderName(f)
            << "\" size=\"\" folders=\"\" files=\"\" aTime=\"0\" deleted=\"0\" >\n";
      }
      for (int i = 0; i < kFilesPerFolder; ++i, ++n) {
        if (incremental && !Changed(f, i)) continue;
        const long content = incremental ? n + 10000000 : n;
        out << "<file name=\"" << FileName(i) << "\" size=\"" << 1000 + content << "\" mTime=\"" << 1600000000 + n
            << "\" hash=\"" << Hash(content) << "\" aTime=\"" << 1600000000 + n << "\" deleted=\"0\" />\n";
      }
      if (listed) out << "</file>\n";
    }
    out << "</file>\n";
  }
  out << "</response>\n";
}

// The rows of the whole listing, for nick, in one transaction through one
// prepared statement.
bool BulkInsert(Database& database, const std::string& nick) {
  ScopedTransaction transaction(database, "BENCH: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO BrowseData (nick, path, name, status, type, hash, dateMod, size, parent, "
                         "dateAdd) VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7, ?8, ?9);",
                         -1, &insert, nullptr) != SQLITE_OK) {
    return false;
  }
  bool ok = true;
  auto add = [&](const std::string& path, const std::string& name, int type, const std::string& hash,
                 std::int64_t dateMod, std::int64_t size, std::int64_t parent, std::int64_t dateAdd) {
    sqlite3_bind_text(insert, 1, nick.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, type);
    sqlite3_bind_text(insert, 5, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 6, dateMod);
    sqlite3_bind_int64(insert, 7, size);
    sqlite3_bind_int64(insert, 8, parent);
    sqlite3_bind_int64(insert, 9, dateAdd);
    ok = sqlite3_step(insert) == SQLITE_DONE && ok;
    sqlite3_reset(insert);
    return sqlite3_last_insert_rowid(db);
  };
  const std::int64_t root = add("", nick, 1, "", 0, 0, 0, 1);
  long n = 0;
  for (int s = 0; s < kShares; ++s) {
    const std::string share = ShareName(s);
    const std::int64_t shareId = add(share, share, 1, "", 0, 0, root, 1);
    for (int f = 0; f < kFoldersPerShare; ++f) {
      const std::string folder = share + "\\" + FolderName(f);
      const std::int64_t folderId = add(folder, FolderName(f), 1, "", 0, 0, shareId, 1);
      for (int i = 0; i < kFilesPerFolder; ++i, ++n) {
        add(folder + "\\" + FileName(i), FileName(i), 0, Hash(n), 1600000000 + n, 1000 + n, folderId, 1600000000 + n);
      }
    }
  }
  sqlite3_finalize(insert);
  return ok && transaction.Commit();
}

int TotalChanges(Database& database) {
  DbReadLock lock(database);
  return sqlite3_total_changes(lock.Connection());
}

long CountRows(Database& database, const std::string& nick) {
  DbReadLock lock(database);
  SqlStatement count(lock.Connection(), "SELECT COUNT(*) FROM BrowseData WHERE nick=?1;", {nick});
  return count.Step() == SQLITE_ROW ? static_cast<long>(count.Int64(0)) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TempDir dir;
  Database database;
  if (!Check(bench::OpenBrowseBenchDatabase(database, env, dir.path()), "the database does not open")) return 1;
  BrowseDb& browse = *database.GetTable<BrowseDb>();
  KyContactList& contacts = *database.GetTable<KyContactList>();

  const std::string full = dir.path() + "/full.xml";
  const std::string incremental = dir.path() + "/incremental.xml";
  WriteListing(full, false);
  WriteListing(incremental, true);
  const long expectedRows = 1 + kShares * (1 + kFoldersPerShare * (1 + kFilesPerFolder));

  const std::string before = bench::MachineLine();
  std::vector<double> bulk, first, again, oneChanged;
  // Both write their 100k rows beside the other friend's 100k, into indexes
  // of the same size: bob's tree is there before the first bulk insert.
  if (!Check(browse.ParseBrowseXML(full, "bob-id") == 1, "the first listing does not parse")) return 1;
  for (int round = 1; round <= rounds; ++round) {
    if (!Check(browse.DeleteEntry("carol", ""), "carol's tree is not cleared")) return 1;
    auto start = bench::Clock::now();
    if (!Check(BulkInsert(database, "carol"), "the bulk insert failed")) return 1;
    bulk.push_back(bench::MillisecondsSince(start));
    if (!Check(CountRows(database, "carol") == expectedRows, "the bulk insert wrote other rows")) return 1;

    if (!Check(browse.DeleteEntry("bob", ""), "bob's tree is not cleared")) return 1;
    contacts.ResetContactField("bob-id", KyContactList::kColLastBrowse);
    start = bench::Clock::now();
    const int firstResult = browse.ParseBrowseXML(full, "bob-id");
    first.push_back(bench::MillisecondsSince(start));
    if (!Check(firstResult == 1 && CountRows(database, "bob") == expectedRows, "the first parse is incomplete"))
      return 1;

    const int before = TotalChanges(database);
    start = bench::Clock::now();
    const int againResult = browse.ParseBrowseXML(full, "bob-id");
    again.push_back(bench::MillisecondsSince(start));
    const int written = TotalChanges(database) - before;
    if (!Check(againResult == 1, "the re-parse failed")) return 1;
    if (written != 0) std::printf("round %d: the unchanged re-parse wrote %d rows\n", round, written);

    start = bench::Clock::now();
    const int incrementalResult = browse.ParseBrowseXML(incremental, "bob-id");
    oneChanged.push_back(bench::MillisecondsSince(start));
    if (!Check(incrementalResult == 1, "the incremental parse failed")) return 1;
    std::printf("round %d: bulk %.0f ms, first %.0f ms, again %.0f ms (%d rows written), 1%% changed %.0f ms\n", round,
                bulk.back(), first.back(), again.back(), written, oneChanged.back());
  }

  const Figures b = Summarise(bulk), f = Summarise(first), a = Summarise(again), c = Summarise(oneChanged);
  // The incremental goal holds in every round, each against its own first parse.
  double worstIncremental = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    worstIncremental = std::max(worstIncremental, oneChanged[i] / first[i]);
  }
  std::printf("%ld rows, %d rounds; before: %s; after: %s (median / p95 ms):\n", expectedRows, rounds,
              before.c_str(), bench::MachineLine().c_str());
  std::printf("  bulk insert, one transaction: %8.1f / %8.1f\n", b.median, b.p95);
  std::printf("  first parse:                  %8.1f / %8.1f   %.2fx bulk (goal <= 1.3)\n", f.median, f.p95,
              f.median / b.median);
  std::printf("  unchanged re-parse:           %8.1f / %8.1f   %.2fx first (goal <= 0.3)\n", a.median, a.p95,
              a.median / f.median);
  std::printf("  incremental, 1%% changed:      %8.1f / %8.1f   %.2fx first, worst round %.3fx (goal <= 0.08)\n",
              c.median, c.p95, c.median / f.median, worstIncremental);
  return 0;
}
