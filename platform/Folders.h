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
  Home,       // $HOME when absolute, else the account's home folder
  Downloads,  // XDG_DOWNLOAD_DIR from user-dirs.dirs, default ~/Downloads
  Music,      // XDG_MUSIC_DIR, default ~/Music
  Pictures,   // XDG_PICTURES_DIR, default ~/Pictures
  Videos,     // XDG_VIDEOS_DIR, default ~/Videos
};

// The folder as the environment in use gives it (platform/Env.h).
std::string GetFolder(Folder which);

// The environment variable's value; "" when it is not set.
std::string EnvOrEmpty(const char* name);
// An XDG base folder: the variable's value when it is an absolute path, else
// belowHome in the home folder ($HOME, else the account's home folder); ""
// without a home folder.
std::string XdgBaseFolder(const char* variable, const std::string& belowHome);

// The folder on this system: its absolute path without a trailing slash; ""
// when it cannot be determined (no home folder, unreadable /proc/self/exe).
// Folders are not created, except Runtime, which must exist with mode 0700
// to be trusted. Only the real environment asks this directly.
std::string SystemFolder(Folder which);

}  // namespace platform
