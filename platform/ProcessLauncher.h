#pragma once
// Starting other programs: always an argument vector, never a shell, so no
// text that reaches an argument can be read as a command.
#include <string>
#include <vector>

namespace platform {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts argv[0] (looked up in PATH) with the given arguments and does not
  // wait for it; true when the process started.
  virtual bool Start(const std::vector<std::string>& argv) = 0;
};

// The launcher in use: the real one unless a test installed its own.
ProcessLauncher& GetProcessLauncher();
// Installs a launcher (not owned; it must outlive its use); nullptr restores the real one.
void SetProcessLauncher(ProcessLauncher* launcher);

}  // namespace platform
