/*
 * Runs a piece of work under a user's identity and returns its small integer result. When root has
 * to switch users, the work happens in a forked child and the result comes back as its exit
 * status, which the parent polls for until the deadline.
 */
#include "installer_plugin/RunAsUser.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "installer_plugin/InstallerLog.h"

namespace {

constexpr std::chrono::milliseconds kChildPoll{20};

}  // namespace

int RunAsUser(const SystemUser& user, const std::function<int()>& work, std::chrono::milliseconds limit) {
  // Here the work runs in place, so limit has no effect and the result is passed on as it is.
  if (geteuid() == user.uid) return work();
  if (geteuid() != 0) {
    InstallerLog("cannot act for " + user.name + " without root");
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    InstallerLog("cannot start a process for " + user.name);
    return -1;
  }
  if (child == 0) {
    const gid_t gid = user.gid;
    // The groups are changed first, because after setuid the child no longer has the privilege to
    // do it.
    if (setgroups(1, &gid) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0 || getuid() != user.uid) {
      _exit(126);
    }
    const int result = work();
    std::fflush(stderr);
    // Statuses above 125 are kept for failures: a result of -1 leaves as 127, which the parent
    // turns back into -1.
    _exit(result >= 0 && result <= 125 ? result : 127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      InstallerLog("the work for " + user.name + " did not end in time; stopped");
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(kChildPoll);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 125) {
    InstallerLog("the work for " + user.name + " could not run as that user");
    return -1;
  }
  return WEXITSTATUS(status);
}
