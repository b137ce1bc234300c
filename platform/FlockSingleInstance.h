#pragma once
// The single-instance mutex: an exclusive flock on <folder>/<name>.lock. The
// folder is the private runtime folder (0700), so only this user's processes
// can hold or test it. The lock goes with the object or the process.
#include <string>

#include "platform/SingleInstance.h"

namespace platform {

class FlockSingleInstance final : public SingleInstance {
 public:
  // folder "" means the runtime folder of the environment.
  explicit FlockSingleInstance(std::string folder = "");
  ~FlockSingleInstance() override;
  FlockSingleInstance(const FlockSingleInstance&) = delete;
  FlockSingleInstance& operator=(const FlockSingleInstance&) = delete;

  // False when another process holds it or the lock file cannot be opened
  // (errno tells which: EWOULDBLOCK for the first).
  bool TryAcquire(const std::string& name) override;
  bool IsHeld() const override { return m_fd >= 0; }
  void Release();

  std::string LockPath(const std::string& name) const;

 private:
  std::string m_folder;
  int m_fd = -1;
};

}  // namespace platform
