/*
 * Lifts the process's soft limit on open files to its hard limit, which needs no privilege, and
 * reports the values before and after.
 */
#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace platform {

OpenFileLimit RaiseOpenFileLimit() {
  OpenFileLimit result;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = std::string("getrlimit failed: ") + std::strerror(errno);
    return result;
  }
  // Set before the attempt, so that when setrlimit fails, after still equals before, the limit
  // that remains in force.
  result.before = result.after = static_cast<std::uint64_t>(limit.rlim_cur);
  result.hard = static_cast<std::uint64_t>(limit.rlim_max);
  if (limit.rlim_cur == limit.rlim_max) {
    result.ok = true;
    return result;
  }
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = std::string("setrlimit failed: ") + std::strerror(errno);
    return result;
  }
  result.after = result.hard;
  result.ok = true;
  return result;
}

}  // namespace platform
