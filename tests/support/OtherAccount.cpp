#include "tests/support/OtherAccount.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

pid_t StartAsOtherAccount(const std::function<int()>& body, uid_t uid) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || getuid() != uid) _exit(3);
  _exit(body());
}

int WaitForChild(pid_t child) {
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
