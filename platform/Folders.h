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
  Home,       // $HOME, else the account's home folder
  Downloads,  // XDG_DOWNLOAD_DIR from user-dirs.dirs, default ~/Downloads
  Music,      // XDG_MUSIC_DIR, default ~/Music
  Pictures,   // XDG_PICTURES_DIR, default ~/Pictures
  Videos,     // XDG_VIDEOS_DIR, default ~/Videos
};

// The folder as the environment in use gives it (platform/Env.h).
std::string GetFolder(Folder which);

// The folder on this system: its absolute path without a trailing slash; ""
// when it cannot be determined (no home folder, unreadable /proc/self/exe).
// Folders are not created, except Runtime, which must exist with mode 0700
// to be trusted. Only the real environment asks this directly.
std::string SystemFolder(Folder which);

}  // namespace platform
