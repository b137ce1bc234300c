#pragma once
// Writes a file whole so that readers and a crash only ever see the old or
// the new content: a uniquely named temporary file beside the target
// (created with O_EXCL), written, fsynced, renamed (or linked) into place,
// then the folder fsynced so the new name survives a power cut.
#include <sys/types.h>

#include <string>

namespace platform {

enum class AtomicWrite {
  kReplace,     // the new content replaces whatever is there
  kCreateOnly,  // only when no file is there; an existing one is kept (and counts as success)
};

// False (with no temporary file left) when any step fails; errno tells why.
// Either way the temporaries of this file that dead writers left are removed.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         AtomicWrite how = AtomicWrite::kReplace);

// Removes the temporary files that writers which died mid-way left in a
// folder, and with depth > 0 in its folders that many levels down (links
// are not followed); those of live processes are kept. Returns how many
// were removed.
int RemoveAtomicLeftovers(const std::string& folder, int depth = 0);
// The same for the temporaries of one file only.
int RemoveAtomicLeftoversOf(const std::string& path);

}  // namespace platform
