#pragma once
#include <string>

namespace platform {

// The running system as one line, e.g. "Linux 6.1.0-28-amd64 x86_64"; "" when uname fails.
std::string OperatingSystemName();

// The cores this process may run on (its affinity mask, as taskset sets it); at least 1.
unsigned UsableCores();

}  // namespace platform
