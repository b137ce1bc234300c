// quorvel-demo-config: makes a configuration folder for trials of the client,
// with the log switched on installation-wide and, optionally, the user id
// the sign-in page starts with.
//   quorvel-demo-config CONFIG_FOLDER ACCESS_CODE [USER_ID]
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "base/LogEnabler.h"
#include "platform/AtomicFile.h"
#include "settings/SettingsFile.h"

namespace {

// The year 3000: the demo's log never expires.
constexpr std::int64_t kExpiry = 32503680000;

bool Write(const std::string& path, const std::string& bytes) {
  if (platform::WriteFileAtomically(path, bytes, 0600)) return true;
  std::cerr << "quorvel-demo-config: cannot write " << path << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: quorvel-demo-config CONFIG_FOLDER ACCESS_CODE [USER_ID]\n";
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
  if (argc == 4) {
    SettingsFile::Fields fields;
    fields.userId = argv[3];
    if (!Write(folder + "/settings.dat", SettingsFile::Encode(fields))) return 1;
  }
  return 0;
}
