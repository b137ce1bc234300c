#pragma once
// The environment of the running system: the standard clocks, real sleeps,
// the XDG folders, std::thread and posix_spawn.
#include "platform/Env.h"

namespace platform {

class RealEnv final : public Env {
 public:
  std::chrono::steady_clock::time_point SteadyNow() override;
  std::int64_t UnixTime() override;
  void Sleep(std::chrono::milliseconds duration) override;
  std::string GetFolder(Folder which) override;
  bool StartThread(std::function<void()> body, std::string* reason) override;
  bool LaunchProcess(const std::vector<std::string>& argv) override;
  bool RunProcess(const std::vector<std::string>& argv, int& exitStatus, std::string& output) override;
};

}  // namespace platform
