/*
 * Asks each user's running client to quit and waits until it has gone, judging by a file lock in
 * the user's runtime folder and not by a process list. CloseAll skips users without such a folder,
 * CloseForUser runs the work through RunAsUser, and CloseInFolder checks the folder, sends the
 * request and polls the lock. The most serious result travels back up.
 */
#include "installer_plugin/ClientCloser.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

#include "installer_plugin/InstallerLog.h"
#include "installer_plugin/RunAsUser.h"
#include "platform/ControlFrame.h"
#include "platform/ControlSend.h"

namespace {

constexpr const char* kLockName = "QuorvelApplicationMutex.lock";
constexpr const char* kWindowClass = "KyCoreQuorvelClass";

// Anything at a path counts, even a dangling link, since this only filters; CloseInFolder does the
// strict check.
bool AnyExists(const std::vector<std::string>& paths) {
  struct stat info {};
  for (const std::string& path : paths) {
    if (lstat(path.c_str(), &info) == 0) return true;
  }
  return false;
}

}  // namespace

// Tries a shared lock without blocking, so only another holder's exclusive lock makes it fail and
// two probes at once don't mistake each other for the client. A missing file, a symbolic link or
// any other failed open reads as not held.
bool IsLockHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also lets go of the shared lock taken just now
  return held;
}

ClientCloser::ClientCloser(std::string root, CloseLimits limits) : m_root(std::move(root)), m_limits(limits) {}

// With root "/mnt" and uid 1000 these are "/mnt/run/user/1000/quorvel" and
// "/mnt/tmp/quorvel-1000".
std::vector<std::string> ClientCloser::RuntimeFolders(uid_t uid) const {
  const std::string id = std::to_string(uid);
  return {m_root + "/run/user/" + id + "/quorvel", m_root + "/tmp/quorvel-" + id};
}

CloseResult ClientCloser::CloseAll(const std::vector<SystemUser>& users) const {
  CloseResult worst = CloseResult::NotRunning;
  std::set<uid_t> visited;
  for (const SystemUser& user : users) {
    // Accounts that share a uid share its folders: each is looked at once.
    if (!visited.insert(user.uid).second) continue;
    // Only users who ever ran the client have a folder: nobody else costs a process.
    if (!AnyExists(RuntimeFolders(user.uid))) continue;
    const CloseResult result = CloseForUser(user);
    // Relies on the declared order of CloseResult, as does the same comparison in CloseForUser.
    // One client that stays open does not keep later users from being asked.
    if (result > worst) worst = result;
  }
  return worst;
}

CloseResult ClientCloser::CloseForUser(const SystemUser& user) const {
  // The child's own waits are bounded; this bound only catches a child stuck elsewhere.
  const auto limit = m_limits.answer + m_limits.wait + std::chrono::seconds(5);
  const int result = RunAsUser(
      user,
      [this, &user] {
        CloseResult worst = CloseResult::NotRunning;
        for (const std::string& folder : RuntimeFolders(user.uid)) {
          const CloseResult result = CloseInFolder(user, folder);
          if (result > worst) worst = result;
        }
        return static_cast<int>(worst);
      },
      limit);
  // A negative value is no CloseResult, so it must be caught before the cast; the unknown outcome
  // counts as still running.
  if (result < 0) {
    InstallerLog("could not look for the client of " + user.name + "; it may still run");
    return CloseResult::StillRunning;
  }
  return static_cast<CloseResult>(result);
}

CloseResult ClientCloser::CloseInFolder(const SystemUser& user, const std::string& folder) const {
  // lstat does not follow a link, so a link to a folder is refused too. Mode 0700 passes, while
  // 0750 leaves 050 under the mask and is ignored.
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return CloseResult::NotRunning;
  // The client makes its folder private; any other folder is not its own.
  if (!S_ISDIR(info.st_mode) || info.st_uid != user.uid || (info.st_mode & 077) != 0) {
    InstallerLog("ignoring " + folder + ": not a private folder of " + user.name);
    return CloseResult::NotRunning;
  }
  const std::string lock = folder + "/" + kLockName;
  if (!IsLockHeld(lock)) return CloseResult::NotRunning;

  InstallerLog("the client of " + user.name + " is running; asking it to close");
  const auto quit = platform::ControlRequest{platform::kControlQuit, std::string(platform::kControlQuit, '\0')};
  std::int64_t answer = 0;
  // A failed request is only logged: the lock decides the result, and the client may be closing
  // anyway.
  if (!platform::SendControlRequest(platform::ControlSocketPath(folder, kWindowClass), user.uid, quit,
                                    m_limits.answer, answer) ||
      answer != 1) {
    InstallerLog("the client of " + user.name + " did not take the request to close");
  }
  const auto deadline = std::chrono::steady_clock::now() + m_limits.wait;
  // The lock is tested before the deadline, so a client that lets go during the last sleep still
  // counts as closed.
  while (IsLockHeld(lock)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      InstallerLog("the client of " + user.name + " is still running; close it and try again");
      return CloseResult::StillRunning;
    }
    std::this_thread::sleep_for(m_limits.poll);
  }
  InstallerLog("the client of " + user.name + " has closed");
  return CloseResult::Closed;
}
