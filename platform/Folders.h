#pragma once
// Where the client keeps its files, the Linux way (XDG base and user dirs).
#include <string>

namespace platform {

enum class Folder {
  Config,     // $XDG_CONFIG_HOME/quorvel, default ~/.config/quorvel
  Documents,  // XDG_DOCUMENTS_DIR from user-dirs.dirs, default ~/Documents
  Desktop,    // XDG_DESKTOP_DIR from user-dirs.dirs, default ~/Desktop
  Program,    // the folder of the running executable
  Runtime,    // $XDG_RUNTIME_DIR/quorvel, default /tmp/quorvel-<uid>; created with mode 0700
  Autostart,  // $XDG_CONFIG_HOME/autostart
};

// The folder's absolute path without a trailing slash; "" when it cannot be
// determined (no home folder, unreadable /proc/self/exe). Folders are not
// created, except Runtime, which must exist with mode 0700 to be trusted.
std::string GetFolder(Folder which);

// Tests and the local trial point folders elsewhere; an empty path removes the override.
void OverrideFolder(Folder which, const std::string& path);

}  // namespace platform
