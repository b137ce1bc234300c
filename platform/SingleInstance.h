#pragma once
// One running client per user: an exclusive flock on a file named after the
// instance in the private runtime folder. The lock ends with the object or
// with the process, so a crashed client never blocks the next start.
#include <string>

namespace platform {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when this process now holds the named instance lock.
  virtual bool TryAcquire(const std::string& name) = 0;
  virtual bool IsHeld() const = 0;
};

}  // namespace platform
