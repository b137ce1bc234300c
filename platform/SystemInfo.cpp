/*
 * Asks the kernel for its name and for the cores open to this process.
 */
#include "platform/SystemInfo.h"

#include <sched.h>
#include <sys/utsname.h>

#include <thread>

namespace platform {

std::string OperatingSystemName() {
  utsname info{};
  if (uname(&info) != 0) return {};
  return std::string(info.sysname) + " " + info.release + " " + info.machine;
}

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    // On 16 cores under "taskset -c 0-3" this gives 4.
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned online = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 for unknown, hence the floor of 1.
  return online > 0 ? online : 1;
}

}  // namespace platform
