#pragma once
// Whether the desktop's opener would run or install a file instead of
// showing it: a desktop entry, a program or script, an AppImage, a Java
// archive, a Windows program or shortcut (run by wine), an install package
// (Debian, RPM, Flatpak, Snap). Such a file that a friend may have named or
// written is never handed to the opener; its folder is shown instead.
//
// Decided as the desktop types a file, by name and by bytes, whichever says
// "launcher": the types the shared MIME database gives the name (compared
// without case) that are, or are kinds of, a launcher type; a built-in list
// of launcher extensions, which holds also without that database; the first
// bytes of a program, script, desktop entry or package; the executable bit.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/MimeDatabase.h"

namespace platform {

// The bytes read from the start of a file to recognise it.
constexpr std::size_t kLauncherHeadBytes = 4096;

// name: the file's own name (no folder); head: its first bytes (at most
// kLauncherHeadBytes are looked at); executable: any execute bit is set.
bool IsLauncher(const MimeDatabase& mime, std::string_view name, std::string_view head, bool executable);

// The same for a file on disk, with the desktop's MIME database (read again
// only when it changed: platform/MimeDatabaseCache.h). A file that cannot be
// read counts as a launcher: the opener is never given a file whose kind is
// unknown.
bool IsLauncherFile(const std::string& path);
bool IsLauncherFile(const std::string& path, const MimeDatabase& mime);

}  // namespace platform
