#pragma once
// Everything the client asks of the running system that a test wants to
// control: the clocks, sleeping, the folders, starting threads and starting
// programs. Code asks GetEnv() instead of the system, so a test installs a
// fake once and owns time, folders, thread creation and launched programs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Folders.h"

namespace platform {

class Env {
 public:
  virtual ~Env() = default;

  // Monotonic time, for durations and time-outs; never goes back.
  virtual std::chrono::steady_clock::time_point SteadyNow() = 0;
  // Wall-clock time: whole seconds since 1970-01-01 UTC.
  virtual std::int64_t UnixTime() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;

  // The folder's absolute path without a trailing slash; "" when it cannot
  // be determined. See Folder for which folders exist on disk.
  virtual std::string GetFolder(Folder which) = 0;

  // Starts a detached system thread that runs body. False when the thread
  // cannot be created: body is then never run, and reason (when given)
  // receives the system's explanation, or "" when there is none.
  virtual bool StartThread(std::function<void()> body, std::string* reason) = 0;

  // Starts argv[0] (looked up in PATH) with the other elements as its
  // arguments, never through a shell, and does not wait for it. True when
  // the process started.
  virtual bool LaunchProcess(const std::vector<std::string>& argv) = 0;

  // Runs argv[0] (looked up in PATH unless it holds a '/') with the other
  // elements as its arguments, never through a shell, and waits for it.
  // exitStatus receives its exit status (-1 when it did not exit by itself)
  // and output what it wrote to its standard output, of which the first
  // kMaxProcessOutput bytes are kept. False when it could not be started.
  static constexpr std::size_t kMaxProcessOutput = 64 * 1024;
  virtual bool RunProcess(const std::vector<std::string>& argv, int& exitStatus, std::string& output) = 0;
};

// The environment in use: the installed one, else the real system's.
Env& GetEnv();
// Installs env (not owned; it must outlive every use, including calls still
// running on other threads) and returns the one it replaces, nullptr for
// the real one. InstallEnv(nullptr) goes back to the real system.
Env* InstallEnv(Env* env);

}  // namespace platform
