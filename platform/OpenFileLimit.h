#pragma once
// The process's limit on open files (RLIMIT_NOFILE). Desktops start programs
// with a soft limit of 1,024 under a far higher hard one; the client raises
// its soft limit to the hard one at start, so that its databases, shares and
// friends' connections never run short because of what others hold open.
#include <cstdint>
#include <string>

namespace platform {

struct OpenFileLimit {
  bool ok = false;          // the limits could be read (and raised where they were lower)
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t after = 0;   // the soft limit now
  std::uint64_t hard = 0;
  std::string error;        // when not ok: what failed and why
};

// Raises the soft limit to the hard limit; a soft limit already there is left.
OpenFileLimit RaiseOpenFileLimit();

}  // namespace platform
