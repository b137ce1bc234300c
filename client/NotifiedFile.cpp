/*
 * Resolves the path and the roots with realpath, compares the results as text, and answers with
 * the file or its parent folder.
 */
#include "client/NotifiedFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace {

std::optional<std::string> RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter. It
  // fails for a path that does not exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::optional<NotifiedFileTarget> NotifiedFileToOpen(const std::string& path, const std::vector<std::string>& roots) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::optional<std::string> real = RealPath(path);
  if (!real) return std::nullopt;
  bool below = false;
  for (const std::string& root : roots) {
    const std::optional<std::string> realRoot = root.empty() ? std::nullopt : RealPath(root);
    if (!realRoot) continue;
    // The closing slash keeps root "/a/down" from matching "/a/downloads/x". For root "/" nothing
    // is added, since no resolved path starts with "//".
    const std::string prefix = *realRoot == "/" ? "/" : *realRoot + "/";
    if (real->size() > prefix.size() && real->compare(0, prefix.size(), prefix) == 0) below = true;
  }
  if (!below) return std::nullopt;
  struct stat st {};
  if (stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One execute bit is enough, whoever it is for: mode 0744 gives the folder, 0644 the file.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || EndsWith(*real, ".desktop")) {
    const std::size_t slash = real->rfind('/');
    return NotifiedFileTarget{slash == 0 ? std::string("/") : real->substr(0, slash), true};
  }
  return NotifiedFileTarget{*real, false};
}
