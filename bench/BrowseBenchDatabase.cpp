/*
 * Sets up an on-disk user database for benchmarks: it creates the configuration folder and
 * installs the tables, then returns what Init reports.
 */
#include "bench/BrowseBenchDatabase.h"

#include <filesystem>
#include <memory>

#include "peers/BrowseDb.h"
#include "peers/KyContactList.h"
#include "platform/Folders.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"

namespace bench {

bool OpenBrowseBenchDatabase(Database& database, FakeEnv& env, const std::string& root) {
  const std::string config = root + "/config";
  env.SetFolder(platform::Folder::Config, config);
  // Missing parents are created too and an existing folder is no error; a failure throws instead
  // of returning false.
  std::filesystem::create_directories(config);
  database.InstallTable(std::make_unique<SettingsStore>());
  database.InstallTable(std::make_unique<SharesDb>());
  database.InstallTable(std::make_unique<KyContactList>());
  database.InstallTable(std::make_unique<BrowseDb>());
  return database.Init(config, "alice");
}

}  // namespace bench
