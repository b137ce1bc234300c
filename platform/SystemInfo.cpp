#include "platform/SystemInfo.h"

#include <sys/utsname.h>

namespace platform {

std::string OperatingSystemName() {
  utsname info{};
  if (uname(&info) != 0) return {};
  return std::string(info.sysname) + " " + info.release + " " + info.machine;
}

}  // namespace platform
