#pragma once
// A program (the real "quorvel") in a home of its own: configuration, runtime
// and autostart folders under a temporary folder, the log switched on, the
// browser off. Each Start runs one process with the given arguments.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

class ClientHome {
 public:
  ClientHome();
  std::string ConfigDir() const { return m_dir.path() + "/config/quorvel"; }
  std::string RuntimeDir() const { return m_dir.path() + "/run/quorvel"; }
  const std::string& Root() const { return m_dir.path(); }
  // The environment of a process in this home.
  std::vector<std::string> Environment() const;

 private:
  TempDir m_dir;
};

class ClientProcess {
 public:
  ClientProcess(const std::string& binary, const ClientHome& home, const std::vector<std::string>& arguments);
  // Kills a process that is still running.
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  // The exit code once the process has ended within the limit; nothing
  // when it still runs (or was ended by a signal).
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  bool IsRunning();
  void Signal(int signal);

 private:
  pid_t m_pid = -1;
  bool m_ended = false;
  int m_status = 0;
};

// Whether another process could take the flock on the file now.
bool LockIsFree(const std::string& path);

// Sends bytes to a Unix socket from a child process running as another
// user and reads an 8-byte answer. Returns 0 when no answer came, 1 when one
// did, 3 when the user could not be changed, 4 when the socket refused the
// connection. Needs root.
int SendAsOtherUser(const std::string& socketPath, uid_t uid, const std::string& bytes);
