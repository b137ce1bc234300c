/*
 * Turns a path into something the desktop may open or show, provided it lies within the given
 * roots. Path and roots are resolved first, so links and ".." are gone before the text comparison,
 * and later checks use the resolved path. OpenTargetFor builds on FileBelowRoots, while
 * FolderToShow also accepts a root itself.
 */
#include "client/OpenTarget.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/LauncherFile.h"

namespace {

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// True when real (resolved) is one of the roots, or below one when strictly is set.
bool IsBelowARoot(const std::string& real, const std::vector<std::string>& roots, bool strictly) {
  for (const std::string& root : roots) {
    const std::optional<std::string> realRoot = root.empty() ? std::nullopt : RealPath(root);
    // A root that is empty or cannot be resolved is skipped, and the others still count.
    if (!realRoot) continue;
    if (!strictly && real == *realRoot) return true;
    // Ends in a slash so that root "/a/in" does not take in "/a/inbox/x"; "/" already has one.
    const std::string prefix = *realRoot == "/" ? "/" : *realRoot + "/";
    if (real.size() > prefix.size() && real.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::string FolderOf(const std::string& real) {
  const std::size_t slash = real.rfind('/');
  // "/x" gives "/" rather than an empty string, and "/a/x" gives "/a".
  return slash == 0 ? std::string("/") : real.substr(0, slash);
}

}  // namespace

std::optional<std::string> FileBelowRoots(const std::string& path, const std::vector<std::string>& roots) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::optional<std::string> real = RealPath(path);
  if (!real || !IsBelowARoot(*real, roots, true)) return std::nullopt;
  struct stat st {};
  if (stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return real;
}

std::optional<OpenTarget> OpenTargetFor(const std::string& path, const std::vector<std::string>& roots) {
  const std::optional<std::string> real = FileBelowRoots(path, roots);
  if (!real) return std::nullopt;
  // Judged by the resolved path, so a link called "photo.jpg" that leads to a script is treated as
  // the script.
  if (platform::IsLauncherFile(*real)) return OpenTarget{FolderOf(*real), true};
  return OpenTarget{*real, false};
}

std::optional<std::string> FolderToShow(const std::string& path, const std::vector<std::string>& roots) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::optional<std::string> real = RealPath(path);
  if (!real || !IsBelowARoot(*real, roots, false)) return std::nullopt;
  struct stat st {};
  if (stat(real->c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return *real;
  // A file shows the folder that holds it, which lies below the same root or is it.
  return FolderOf(*real);
}
