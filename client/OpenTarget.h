#pragma once
// What the desktop's opener gets for a file a notification or a page
// ("/350") names (a friend may have chosen its name): the file itself when
// it is a regular file that lies below one of the roots once every link is
// resolved; the folder that holds it when the opener would run or install
// it (platform/LauncherFile.h: desktop entries, programs, scripts,
// packages, by name or by bytes); nothing otherwise (missing, a folder, a
// device, outside the roots).
#include <optional>
#include <string>
#include <vector>

struct OpenTarget {
  std::string path;     // what the opener gets
  bool folder = false;  // the folder that holds a program or desktop entry
};
std::optional<OpenTarget> OpenTargetFor(const std::string& path, const std::vector<std::string>& roots);

// The resolved path of a regular file below one of the roots; nothing otherwise.
std::optional<std::string> FileBelowRoots(const std::string& path, const std::vector<std::string>& roots);

// The folder a page may show for a path: the path itself, resolved, when it
// is a folder that is one of the roots or lies below one; for a file there,
// the folder that holds it; nothing otherwise.
std::optional<std::string> FolderToShow(const std::string& path, const std::vector<std::string>& roots);
