#pragma once
// Replaces a file so that readers and a crash only ever see the old or the
// new content: a unique temporary file beside it, fsynced, then renamed.
#include <string>
#include <sys/types.h>

namespace platform {

// False (and no temporary file left) when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace platform
