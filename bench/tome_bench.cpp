// The load pass of the download folder over 20k files that the browse
// database knows already (every hash row current, so nothing is hashed),
// beside a bare walk of the same folder in the same run: every entry
// listed and its size and last-write time read with one lstat, as find(1)
// does and as any scan must.
// The friend lists every file too, so each one is a current download (4).
// Rounds alternate the walk and the pass; the figures are the medians.
//
//   tome_bench [rounds] [folders] [files per folder]   defaults: 5, 20, 1000
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Checksum.h"
#include "bench/BrowseBenchDatabase.h"
#include "bench/Timing.h"
#include "peers/BrowseDb.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "tome_bench: %s\n", what);
  return ok;
}

std::string FileContent(int folder, int file) {
  return "content of " + std::to_string(folder) + "/" + std::to_string(file);
}

// The friend's listing of the same files, written as a parse leaves it.
bool WriteListing(Database& database, int folders, int files) {
  ScopedTransaction transaction(database, "BENCH: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  auto add = [db](const std::string& path, const std::string& name, int type, std::int64_t parent,
                  const std::string& hash, std::int64_t size) {
    SqlStatement insert(db,
                        "INSERT INTO BrowseData (nick, path, name, status, viewed, type, hash, dateMod, size, parent, "
                        "dateAdd) VALUES ('bob', ?1, ?2, 0, 1, ?3, ?4, 1700000000, ?5, ?6, 1700000000);",
                        {path, name, std::int64_t{type}, hash, size, parent});
    return insert.Run() ? SQLite3LastInsertRowID(db) : -1;
  };
  const std::int64_t root = add("", "bob", 1, 0, "", 0);
  for (int f = 0; f < folders; ++f) {
    const std::string folder = "Folder" + std::to_string(f);
    const std::int64_t id = add(folder, folder, 1, root, "", 0);
    for (int i = 0; i < files; ++i) {
      const std::string name = "file" + std::to_string(i) + ".dat";
      const std::string content = FileContent(f, i);
      if (add(folder + "\\" + name, name, 0, id, Md5Hex(content), static_cast<std::int64_t>(content.size())) < 0) {
        return false;
      }
    }
  }
  return transaction.Commit();
}

// What find(1) does to print each entry's size and time: one directory
// read per folder and one lstat per entry.
struct Walked {
  long entries = 0;
  std::int64_t bytes = 0;
  std::int64_t newest = 0;
};

void BareWalk(const std::string& folder, Walked& walked) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    ++walked.entries;
    walked.bytes += info.st_size;
    walked.newest = std::max<std::int64_t>(walked.newest, info.st_mtim.tv_sec);
    if (S_ISDIR(info.st_mode)) BareWalk(path, walked);
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int folders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const int files = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;

  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TempDir dir;
  const std::string toMe = dir.path() + "/tome";
  for (int f = 0; f < folders; ++f) {
    const std::string folder = toMe + "/bob/Folder" + std::to_string(f);
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
      std::ofstream(folder + "/file" + std::to_string(i) + ".dat", std::ios::binary) << FileContent(f, i);
    }
  }

  Database database;
  if (!Check(bench::OpenBrowseBenchDatabase(database, env, dir.path()), "the database does not open")) return 1;
  BrowseDb& browse = *database.GetTable<BrowseDb>();
  if (!Check(database.GetTable<SettingsStore>()->SetToMeDir(toMe), "the download folder is not stored")) return 1;
  if (!Check(WriteListing(database, folders, files), "the listing is not written")) return 1;

  // The first load hashes every file; the timed ones find every hash row current.
  auto start = bench::Clock::now();
  browse.ReloadToMeFolder();
  std::printf("%d files; first load (hashing every file): %.1f ms\n", folders * files,
              bench::MillisecondsSince(start));
  int hashed = 0;
  browse.SetFileChecksumFunction([&hashed](const std::string& path, std::string& checksum,
                                           const std::shared_ptr<ProgressTracker>& tracker) {
    ++hashed;
    return ComputeFileChecksum(path, checksum, tracker);
  });
  const auto downloaded = [&database] {
    DbReadLock lock(database);
    SqlStatement count(lock.Connection(), "SELECT COUNT(*) FROM BrowseData WHERE type=0 AND status=4;");
    return count.Step() == SQLITE_ROW ? count.Int64(0) : -1;
  };
  if (!Check(downloaded() == folders * files, "the first load did not find every download")) return 1;

  std::vector<double> walks, passes, listings;
  for (int round = 1; round <= rounds; ++round) {
    start = bench::Clock::now();
    Walked walked;
    BareWalk(toMe, walked);
    const long entries = walked.entries;
    walks.push_back(bench::MillisecondsSince(start));
    if (!Check(entries == folders * files + folders + 1, "the walk is incomplete")) return 1;

    start = bench::Clock::now();
    FolderEntry tree;
    ListFolderTree(toMe, false, toMe, tree);
    listings.push_back(bench::MillisecondsSince(start));

    start = bench::Clock::now();
    browse.ReloadToMeFolder();
    passes.push_back(bench::MillisecondsSince(start));
    if (!Check(hashed == 0, "a file was hashed again")) return 1;
    if (!Check(downloaded() == folders * files, "the load lost downloads")) return 1;
    std::printf("round %d: walk %.1f ms, load %.1f ms\n", round, walks.back(), passes.back());
  }
  const double walk = bench::Median(walks);
  const double pass = bench::Median(passes);
  std::printf("load pass over %d known files: %.1f ms, bare walk %.1f ms (medians); ratio %.2f\n", folders * files,
              pass, walk, pass / walk);
  std::printf("of the pass, listing the folder as the scans do (ListFolderTree): %.1f ms\n", bench::Median(listings));
  return 0;
}
