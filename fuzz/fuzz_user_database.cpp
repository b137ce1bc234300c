// A user's database file as an earlier release, a crash or a damaged disk
// may leave it, opened by the per-user Database with the tables the client
// installs: their creation, schema upgrades and loading, then their row
// readers. The input is a script that builds the file (older layouts and
// odd rows), then after a NUL byte the damage done to its bytes (pairs of a
// two-byte offset and a value). Whatever the file holds, nothing crashes;
// a file that opens once opens again, its upgrades done.
#include <sqlite3.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzWorkFolder.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/FeedBucket.h"
#include "peers/KyContactList.h"
#include "peers/MessageRecord.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

namespace {

constexpr const char* kUser = "alice";
// Bounds that keep a script's run short: its values, its statements' steps.
constexpr int kMaxValueBytes = 65536;
constexpr int kMaxSteps = 200000;

std::string ConfigDir() { return FuzzWorkFolder() + "/config"; }
std::string DbPath() { return ConfigDir() + "/" + kUser + "/" + kUser + ".db"; }

// Only what builds a file: no other file attached or written, no pragma.
int Authorize(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

int CountSteps(void* steps) { return ++*static_cast<int*>(steps) > kMaxSteps ? 1 : 0; }

bool WritesElsewhere(const std::string& script) {
  std::string lower = script;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("vacuum") != std::string::npos || lower.find("attach") != std::string::npos;
}

void BuildFile(const std::string& script, const std::string& damage) {
  std::filesystem::remove_all(ConfigDir());
  std::filesystem::create_directories(ConfigDir() + "/" + kUser);
  if (!script.empty() && !WritesElsewhere(script)) {
    sqlite3* db = nullptr;
    if (sqlite3_open(DbPath().c_str(), &db) == SQLITE_OK) {
      sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
      sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
      sqlite3_set_authorizer(db, Authorize, nullptr);
      int steps = 0;
      sqlite3_progress_handler(db, 100, CountSteps, &steps);
      sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  if (damage.size() < 3 || !std::filesystem::exists(DbPath())) return;
  std::fstream file(DbPath(), std::ios::binary | std::ios::in | std::ios::out);
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(DbPath()));
  if (size == 0) return;
  for (std::size_t at = 0; at + 3 <= damage.size(); at += 3) {
    const std::size_t offset =
        ((static_cast<unsigned char>(damage[at]) << 8) | static_cast<unsigned char>(damage[at + 1])) % size;
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(damage[at + 2]);
  }
}

// The tables as the client installs them.
void Install(Database& database) {
  database.InstallTable(std::make_unique<SettingsStore>());
  database.InstallTable(std::make_unique<SharesDb>());
  database.InstallTable(std::make_unique<KyContactList>());
  database.InstallTable(std::make_unique<BrowseDb>());
}

void ReadRows(Database& database) {
  SettingsStore* settings = database.GetTable<SettingsStore>();
  settings->GetString("language");
  settings->GetInt64("browse_listing_limit");
  settings->GetLanguage(true);
  settings->GetUuid();
  settings->GetOverwrite();

  KyContactList* contacts = database.GetTable<KyContactList>();
  std::vector<std::string> users;
  contacts->GetUsersByStatus(users, 1);
  std::set<std::string> members;
  contacts->GetGroupMembers("Friends", members);
  for (const std::string& user : users) {
    ContactInfo contact;
    contact.userid = user;
    contacts->GetUserInfo(contact);
    std::vector<MessageRecord> messages;
    contacts->GetMessages(messages, user, true);
    std::vector<std::string> groups;
    contacts->GetGroupsOfUser(user, groups);
  }
  contacts->GetUserIdByNick("Bob");

  database.GetTable<SharesDb>()->GetAlbumNames("bob", 1);
  BrowseDb* browse = database.GetTable<BrowseDb>();
  browse->GetAlbumsOfUser("bob");
  std::vector<FeedBucket> buckets;
  browse->GetFeedEntries(10, "", buckets);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MoveUserFoldersIntoWorkFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  BuildFile(input.substr(0, split), split == std::string::npos ? std::string() : input.substr(split + 1));

  bool opened = false;
  {
    Database database;
    Install(database);
    opened = database.Init(ConfigDir(), kUser);
    if (opened) ReadRows(database);
    database.Close();
  }
  if (opened) {
    // What one open upgraded, the next open takes as it is.
    Database again;
    Install(again);
    if (!again.Init(ConfigDir(), kUser)) std::abort();
    again.Close();
  }
  return 0;
}
