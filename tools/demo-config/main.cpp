// quorvel-demo-config: makes a configuration folder for trials of the client,
// with the log switched on installation-wide and, optionally, the user id
// the sign-in page starts with. Given a session id and the service's
// address as well, the folder holds a remembered login (the session id
// protected as the client keeps it) and the client signs in at start-up.
//   quorvel-demo-config CONFIG_FOLDER ACCESS_CODE [USER_ID [SESSION_ID HOST PORTS]]
// The remembered login needs XDG_CONFIG_HOME set so that CONFIG_FOLDER is
// the client's configuration folder: the protection key lives there.
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "base/LogEnabler.h"
#include "platform/AtomicFile.h"
#include "platform/FileKeyValueStore.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc == 5 || argc == 6 || argc > 7) {
    std::cerr << "usage: quorvel-demo-config CONFIG_FOLDER ACCESS_CODE [USER_ID [SESSION_ID HOST PORTS]]\n";
    return 2;
  }
  const std::string folder = argv[1];
  const std::string accessCode = argv[2];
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
  if (argc == 7) return WriteRememberedLogin(folder, argv[3], argv[4], argv[5], argv[6]) ? 0 : 1;
  if (argc == 4) {
    SettingsFile::Fields fields;
    fields.userId = argv[3];
    if (!Write(folder + "/settings.dat", SettingsFile::Encode(fields))) return 1;
  }
  return 0;
}
