#pragma once
// The user database the share benchmarks read: alice's, with 50 contacts and
// 10 shares that all reach bob, each through another kind of grant, and the
// shares' file rows written straight into their tables (as a scan stores
// them: a folder row, then its files), kFilesPerFolder files to a folder.
#include <string>
#include <vector>

#include "storage/Database.h"
#include "tests/support/FakeEnv.h"

namespace bench {

inline constexpr int kShares = 10;
inline constexpr int kFilesPerFolder = 100;

struct SharedFileRow {
  std::string sharePath;  // the share's local folder
  std::string tablePath;  // as the share's table stores it
  std::string localPath;  // the file on the disk
};

// Opens the database in root/config (pointing env's config folder there, and
// no group folders) with the shares under root/files and `files` files in
// all; the shares' folders, and every file's row, in the order written.
bool OpenSharesBenchDatabase(Database& database, FakeEnv& env, const std::string& root, int files,
                             std::vector<std::string>& sharePaths, std::vector<SharedFileRow>& rows);

}  // namespace bench
