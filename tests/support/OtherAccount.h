#pragma once
// A child process that runs as another account of the machine, for tests of
// what such an account can reach. Changing the user needs root (CI runs as
// root); tests skip where they are not.
#include <sys/types.h>

#include <functional>

// nobody
constexpr uid_t kOtherAccount = 65534;

// Forks a child that drops its supplementary groups, its gid and its uid to
// `uid` and exits with what body returns (3 when it could not become that
// user). The body may make system calls only: the test has other threads.
// The child's pid, or -1 when it could not be started.
pid_t StartAsOtherAccount(const std::function<int()>& body, uid_t uid = kOtherAccount);
// Waits for the child: its exit status, or -1 when it did not exit by itself.
int WaitForChild(pid_t child);
