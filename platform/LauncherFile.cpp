#include "platform/LauncherFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/MimeDatabaseCache.h"

namespace platform {
namespace {

using namespace std::string_view_literals;

// Types the desktop runs or installs: desktop entries, Windows programs,
// shortcuts and batch files (wine), Java archives and launch files, AppImages,
// install packages. Binary kinds of application/x-executable count too; its
// text kinds (scripts) only as shell scripts, since the desktop shows the
// others (Python, Perl, JavaScript, JSON ...) in an editor unless they are
// executable or start with "#!", which count by themselves.
constexpr std::array kLauncherTypes = {
    "application/x-desktop"sv,
    "application/x-shellscript"sv,
    "application/x-ms-dos-executable"sv,
    "application/x-msdownload"sv,
    "application/vnd.microsoft.portable-executable"sv,
    "application/x-ms-ne-executable"sv,
    "application/x-dosexec"sv,
    "application/x-msi"sv,
    "application/x-ms-shortcut"sv,
    "application/x-bat"sv,
    "application/x-java-archive"sv,
    "application/x-java-jnlp-file"sv,
    "application/vnd.appimage"sv,
    "application/x-iso9660-appimage"sv,
    "application/vnd.debian.binary-package"sv,
    "application/x-rpm"sv,
    "application/vnd.flatpak"sv,
    "application/vnd.flatpak.ref"sv,
    "application/vnd.flatpak.repo"sv,
    "application/vnd.snap"sv,
};

// Launchers by extension, lower case, whether or not a MIME database is
// there: the types above, and self-extracting installers (".run", ".bin"),
// which the user would otherwise be one click from running.
constexpr std::array kLauncherExtensions = {
    "desktop"sv, "kdelnk"sv, "sh"sv,  "bash"sv,    "csh"sv,        "run"sv,          "bin"sv,  "appimage"sv,
    "jar"sv,     "jnlp"sv,   "exe"sv, "com"sv,     "scr"sv,        "pif"sv,          "msi"sv,  "msp"sv,
    "bat"sv,     "cmd"sv,    "lnk"sv, "deb"sv,     "udeb"sv,       "rpm"sv,          "snap"sv, "flatpak"sv,
    "xdgapp"sv,  "flatpakref"sv, "flatpakrepo"sv,
};

// File starts of programs and packages, as the desktop's magic knows them.
constexpr std::array kLauncherStarts = {
    "\x7f" "ELF"sv,                 // programs, libraries, AppImages
    "#!"sv,                         // scripts
    "MZ"sv,                         // Windows and DOS programs
    "!<arch>\ndebian"sv,            // Debian packages
    "\xed\xab\xee\xdb"sv,           // RPM packages
    "xdg-app\0"sv, "flatpak\0"sv,   // Flatpak bundles
    "L\0\0\0\x01\x14\x02\0"sv,      // Windows shortcuts
    "# Config File"sv, "# KDE Config File"sv,  // typed as desktop entries
};

// Groups that make a key file a launcher: a desktop entry or a Flatpak
// reference, at the start of a line near the top.
constexpr std::array kLauncherGroups = {
    "[Desktop Entry]"sv, "[KDE Desktop Entry]"sv, "[Desktop Action "sv, "[Flatpak Ref]"sv, "[Flatpak Repo]"sv,
};

bool StartsWith(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

std::string LowerExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return AsciiLower(name.substr(dot + 1));
}

bool IsLauncherType(const MimeDatabase& mime, const std::string& type) {
  for (std::string_view launcher : kLauncherTypes) {
    if (mime.IsA(type, launcher)) return true;
  }
  return mime.IsA(type, "application/x-executable") && !mime.IsA(type, "text/plain");
}

bool HasLauncherBytes(std::string_view head) {
  head = head.substr(0, kLauncherHeadBytes);
  for (std::string_view start : kLauncherStarts) {
    if (StartsWith(head, start)) return true;
  }
  if (head.substr(0, 256).find("<jnlp") != std::string_view::npos) return true;
  if (StartsWith(head, "\xef\xbb\xbf")) head.remove_prefix(3);
  for (std::size_t line = 0; line < head.size();) {
    const std::size_t end = std::min(head.find('\n', line), head.size());
    std::string_view text = head.substr(line, end - line);
    text.remove_prefix(std::min(text.find_first_not_of(" \t\r"), text.size()));
    for (std::string_view group : kLauncherGroups) {
      if (StartsWith(text, group)) return true;
    }
    line = end + 1;
  }
  return false;
}

}  // namespace

bool IsLauncher(const MimeDatabase& mime, std::string_view name, std::string_view head, bool executable) {
  if (executable || HasLauncherBytes(head)) return true;
  const std::string extension = LowerExtension(name);
  for (std::string_view launcher : kLauncherExtensions) {
    if (extension == launcher) return true;
  }
  for (const std::string& type : mime.TypesOfName(name)) {
    if (IsLauncherType(mime, type)) return true;
  }
  return false;
}

bool IsLauncherFile(const std::string& path) {
  // Read once, not for every file a page or notification opens.
  static MimeDatabaseCache cache;
  return IsLauncherFile(path, *cache.Get(MimeDatabase::Folders()));
}

bool IsLauncherFile(const std::string& path, const MimeDatabase& mime) {
  // Non-blocking: a file swapped for a pipe since it was checked cannot hold the caller.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return true;
  struct stat st {};
  std::string head(kLauncherHeadBytes, '\0');
  std::size_t got = 0;
  bool readable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (readable && got < head.size()) {
    const ssize_t n = read(fd, head.data() + got, head.size() - got);
    if (n == 0) break;
    if (n < 0) readable = false;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!readable) return true;
  head.resize(got);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  return IsLauncher(mime, name, head, (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0);
}

}  // namespace platform
