// quorvel-demo-config: makes a configuration folder for trials of the client,
// with the log switched on installation-wide and, optionally, the user id
// the sign-in page starts with. Given a session id and the service's
// address as well, the folder holds a remembered login (the session id
// protected as the client keeps it) and the client signs in at start-up.
// With "--share FOLDER" after the user id, the user's database shares that
// folder with all the user's friends; the client scans it at sign-in. With
// "--album FOLDER" (after --share, when both are given) an album named
// after the folder holds its pictures and is shared with all the friends.
//   quorvel-demo-config CONFIG_FOLDER ACCESS_CODE [USER_ID [SESSION_ID HOST PORTS]] [--share FOLDER]
//                       [--album FOLDER]
// The remembered login needs XDG_CONFIG_HOME set so that CONFIG_FOLDER is
// the client's configuration folder: the protection key lives there.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/LogEnabler.h"
#include "peers/KyContactList.h"
#include "platform/AtomicFile.h"
#include "platform/FileKeyValueStore.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

namespace {

// The year 3000: the demo's log never expires.
constexpr std::int64_t kExpiry = 32503680000;

bool Write(const std::string& path, const std::string& bytes) {
  if (platform::WriteFileAtomically(path, bytes, 0600)) return true;
  std::cerr << "quorvel-demo-config: cannot write " << path << "\n";
  return false;
}

// The client's own settings code writes the login, so the file is exactly what it reads back.
bool WriteRememberedLogin(const std::string& folder, const std::string& userId, const std::string& sessionId,
                          const std::string& host, const std::string& ports) {
  AppSettings settings;
  if (settings.GetSettingsFilePath() != folder + "/" + AppSettings::kFileName) {
    std::cerr << "quorvel-demo-config: set XDG_CONFIG_HOME so that " << folder
              << " is the configuration folder (it is " << settings.GetSettingsFilePath() << ")\n";
    return false;
  }
  if (!settings.Load()) {
    std::cerr << "quorvel-demo-config: cannot read the settings in " << folder << "\n";
    return false;
  }
  settings.SetUserId(userId);
  settings.SetSessionId(sessionId);
  settings.SetLoginState(AppSettings::kLoginRemembered);
  if (!settings.Save()) {
    std::cerr << "quorvel-demo-config: cannot write the settings in " << folder << "\n";
    return false;
  }
  platform::FileKeyValueStore registry(folder + "/" + platform::FileKeyValueStore::kFileName);
  if (!registry.Set("ServiceHost", host) || !registry.Set("ServicePorts", ports)) {
    std::cerr << "quorvel-demo-config: cannot write the service's address in " << folder << "\n";
    return false;
  }
  return true;
}

// The tables a user's database opens with; its shares.
SharesDb* InstallTables(Database& database) {
  database.InstallTable(std::make_unique<SettingsStore>());
  database.InstallTable(std::make_unique<SharesDb>());
  database.InstallTable(std::make_unique<KyContactList>());
  return database.GetTable<SharesDb>();
}

// The user's database, with the folder shared with every friend of the user.
bool ShareWithAllFriends(const std::string& configFolder, const std::string& userId, const std::string& shared) {
  Database database;
  SharesDb* shares = InstallTables(database);
  const bool ok = database.Init(configFolder, userId) && shares->AddShare(shared, false) &&
                  shares->EnableAccessToShare(shared, SharesDb::kAllGroups, 0, false);
  database.Close();
  if (!ok) std::cerr << "quorvel-demo-config: cannot share " << shared << " in the database of " << userId << "\n";
  return ok;
}

// The user's database, with an album of the folder's pictures shared with every friend.
bool ShareAlbumWithAllFriends(const std::string& configFolder, const std::string& userId, const std::string& pictures) {
  Database database;
  SharesDb* shares = InstallTables(database);
  const std::string album = std::filesystem::path(pictures).filename().string();
  bool ok = database.Init(configFolder, userId) && shares->AddShare(album, true) &&
            shares->EnableAccessToShare(album, SharesDb::kAllGroups, 0, true);
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(pictures, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) ok = ok && !shares->AddImage(album, file, true).empty();
  database.Close();
  if (!ok || error) std::cerr << "quorvel-demo-config: cannot share the album " << pictures << " of " << userId << "\n";
  return ok && !error;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string shared;
  std::string album;
  if (args.size() >= 6 && args[args.size() - 2] == "--album") {
    album = args.back();
    args.resize(args.size() - 2);
  }
  if (args.size() >= 6 && args[args.size() - 2] == "--share") {
    shared = args.back();
    args.resize(args.size() - 2);
  }
  if (args.size() < 3 || args.size() == 5 || args.size() == 6 || args.size() > 7 ||
      ((!shared.empty() || !album.empty()) && args.size() < 4)) {
    std::cerr << "usage: quorvel-demo-config CONFIG_FOLDER ACCESS_CODE [USER_ID [SESSION_ID HOST PORTS]] "
                 "[--share FOLDER] [--album FOLDER]\n";
    return 2;
  }
  const std::string folder = args[1];
  const std::string accessCode = args[2];
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    std::cerr << "quorvel-demo-config: cannot make " << folder << "\n";
    return 1;
  }
  const auto enabler = EncodeLogEnabler(accessCode, kExpiry);
  if (!enabler) {
    std::cerr << "quorvel-demo-config: the access code is too long\n";
    return 2;
  }
  if (!Write(folder + "/log-access-code", accessCode + "\n") || !Write(folder + "/enabler.ext", *enabler)) return 1;
  if (!shared.empty() && !ShareWithAllFriends(folder, args[3], shared)) return 1;
  if (!album.empty() && !ShareAlbumWithAllFriends(folder, args[3], album)) return 1;
  if (args.size() == 7) return WriteRememberedLogin(folder, args[3], args[4], args[5], args[6]) ? 0 : 1;
  if (args.size() == 4) {
    SettingsFile::Fields fields;
    fields.userId = args[3];
    if (!Write(folder + "/settings.dat", SettingsFile::Encode(fields))) return 1;
  }
  return 0;
}
