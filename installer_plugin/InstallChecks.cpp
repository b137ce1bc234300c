/*
 * Answers the setup program's yes-or-no questions from an account record, the file system and a
 * command line; it changes nothing and keeps no state between calls.
 */
#include "installer_plugin/InstallChecks.h"

#include <sys/stat.h>

namespace {

constexpr std::string_view kGuestShells[] = {"nologin", "false"};

}  // namespace

bool IsGuestUser(const std::string& root, const SystemUser& user) {
  struct stat info {};
  if (user.home.empty() || stat((root + user.home).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
  // With no slash the whole field is compared: /usr/sbin/nologin and nologin both match, while an
  // empty shell field matches neither name.
  const std::size_t slash = user.shell.rfind('/');
  const std::string_view shell = std::string_view(user.shell).substr(slash == std::string::npos ? 0 : slash + 1);
  for (std::string_view guest : kGuestShells) {
    if (shell == guest) return true;
  }
  return false;
}

bool IsAllUsersInstallPresent(const std::string& root) {
  struct stat info {};
  return stat((root + "/usr/share/applications/quorvel.desktop").c_str(), &info) == 0;
}

bool HasSilentOption(std::string_view commandLine) {
  std::string joined(commandLine);
  for (char& c : joined) {
    if (c == '\0') c = ' ';
  }
  return joined.find("/silent") != std::string::npos;
}
