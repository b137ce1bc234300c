#pragma once
// The transfer benchmarks' queue and history with the user's database behind
// them (the settings and TransferHistory tables) in a folder of their own,
// and the names of the friends and files they queue.
#include <filesystem>
#include <memory>
#include <string>

#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "tests/support/TempDir.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferQueue.h"

namespace bench {

struct TransferBenchDatabase {
  // False when the database does not open.
  bool Open() {
    const std::string config = dir.path() + "/config";
    std::filesystem::create_directories(config);
    database.InstallTable(std::make_unique<SettingsStore>());
    auto owned = std::make_unique<TransferHistoryDb>(queue, history);
    table = owned.get();
    database.InstallTable(std::move(owned));
    return database.Init(config, "bench");
  }

  static std::string Friend(int i) { return "friend-" + std::to_string(i); }
  static std::string FileName(int i) {
    return "Music\\Artist " + std::to_string(i % 37) + "\\Album " + std::to_string(i % 11) + "\\track " +
           std::to_string(i) + ".mp3";
  }

  TempDir dir;
  TransferHistory history;
  TransferQueue queue{history};
  Database database;
  TransferHistoryDb* table = nullptr;
};

}  // namespace bench
