/*
 * Locates the client's leftover files in each home folder and deletes them as that home's owner.
 * The caller's process looks for them and RunAsUser carries out the deletion; a failure for one
 * user is remembered while the loop goes on to the next.
 */
#include "installer_plugin/UserEntries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "installer_plugin/InstallerLog.h"
#include "installer_plugin/RunAsUser.h"

namespace {

constexpr std::chrono::seconds kRemoveLimit{10};

}  // namespace

std::vector<std::string> UserEntryPaths(const std::string& root, const SystemUser& user) {
  // Root and home are joined without a separator, so a relative home would give a wrong path:
  // /target and home/a would make /targethome/a.
  if (user.home.empty() || user.home.front() != '/') return {};
  const std::string home = root + user.home;
  return {home + "/.config/autostart/quorvel.desktop", home + "/.config/quorvel/registry.txt"};
}

bool RemoveUserEntries(const std::string& root, const std::vector<SystemUser>& users) {
  bool allRemoved = true;
  for (const SystemUser& user : users) {
    std::vector<std::string> present;
    struct stat info {};
    for (const std::string& path : UserEntryPaths(root, user)) {
      // lstat also finds a link whose target is gone, which stat would report as missing.
      if (lstat(path.c_str(), &info) == 0) present.push_back(path);
    }
    // Users with nothing to remove cost no child process.
    if (present.empty()) continue;
    const int result = RunAsUser(
        user,
        [&present] {
          int failed = 0;
          for (const std::string& path : present) {
            // unlink never follows a link in the last component: a link is removed, not its target.
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
              InstallerLog("cannot remove " + path);
              failed = 1;
            } else {
              InstallerLog("removed " + path);
            }
          }
          return failed;
        },
        kRemoveLimit);
    if (result != 0) allRemoved = false;
  }
  return allRemoved;
}
