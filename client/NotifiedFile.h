#pragma once
// The path the desktop's opener gets for a file a notification names (a
// friend chose its name): the file itself when it is a regular file that
// lies below one of the roots once every link is resolved; the folder that
// holds it when it is a program or a desktop entry, which the opener would
// run; nothing otherwise (missing, a folder, a device, outside the roots).
#include <optional>
#include <string>
#include <vector>

struct NotifiedFileTarget {
  std::string path;     // what the opener gets
  bool folder = false;  // the folder that holds a program or desktop entry
};
std::optional<NotifiedFileTarget> NotifiedFileToOpen(const std::string& path, const std::vector<std::string>& roots);
