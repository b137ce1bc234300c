#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/Env.h"
#include "platform/PathJoin.h"

namespace platform {
namespace {

// $HOME, which the XDG defaults are relative to; when it is missing, empty or
// not absolute, the account's home folder, which a login would have set it to.
std::string HomeDir() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty() && home.front() == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return {};
}

std::string ConfigHome() { return XdgBaseFolder("XDG_CONFIG_HOME", ".config"); }

// Reads KEY="value" from user-dirs.dirs, where "$HOME" may begin the value.
std::string UserDir(const std::string& key, const std::string& fallbackName) {
  const std::string home = HomeDir();
  if (home.empty()) return {};
  std::ifstream in(ConfigHome() + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=\"", 0) != 0 || line.size() < key.size() + 3 || line.back() != '"') continue;
    std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return WithoutTrailingSlashes(value);
  }
  return home + "/" + fallbackName;
}

std::string ExecutableDir() {
  std::string buffer(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  buffer.resize(static_cast<size_t>(length));
  size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

// The runtime folder holds the single-instance lock and the control socket:
// it must belong to us and be closed to others, or it is not used.
std::string PrivateRuntimeDir() {
  std::string base = EnvOrEmpty("XDG_RUNTIME_DIR");
  std::string dir = (!base.empty() && base.front() == '/') ? base + "/quorvel"
                                                          : "/tmp/quorvel-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

}  // namespace

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string XdgBaseFolder(const char* variable, const std::string& belowHome) {
  const std::string value = EnvOrEmpty(variable);
  // XDG base folders ignore a relative path as invalid.
  if (!value.empty() && value.front() == '/') return value;
  const std::string home = HomeDir();
  return home.empty() ? std::string() : home + "/" + belowHome;
}

std::string GetFolder(Folder which) { return GetEnv().GetFolder(which); }

std::string SystemFolder(Folder which) {
  switch (which) {
    case Folder::Config: {
      std::string config = ConfigHome();
      return config.empty() ? std::string() : config + "/quorvel";
    }
    case Folder::Documents: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case Folder::Desktop: return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case Folder::Program: return ExecutableDir();
    case Folder::Runtime: return PrivateRuntimeDir();
    case Folder::Autostart: {
      std::string config = ConfigHome();
      return config.empty() ? std::string() : config + "/autostart";
    }
    case Folder::Home: return WithoutTrailingSlashes(HomeDir());
    case Folder::Downloads: return UserDir("XDG_DOWNLOAD_DIR", "Downloads");
    case Folder::Music: return UserDir("XDG_MUSIC_DIR", "Music");
    case Folder::Pictures: return UserDir("XDG_PICTURES_DIR", "Pictures");
    case Folder::Videos: return UserDir("XDG_VIDEOS_DIR", "Videos");
  }
  return {};
}

}  // namespace platform
