/*
 * Builds paths below a root and renames folders there, judging each path first by its components'
 * text and then by where its symbolic links lead. The vector form of JoinUnder does this checking,
 * and both the one-component form and RenameFolderUnder go through it. CanonicalFolder and
 * IsCanonicalFolder judge a whole path instead. Nothing is kept open or locked, so an answer holds
 * for the file system as it was during the call.
 */
#include "platform/PathJoin.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/NameRules.h"

namespace platform {

namespace {

// Compares whole path elements, not text, so /srv/ab is not below /srv/a. A candidate equal to the
// root runs out together with it and is not below it either.
bool IsStrictlyBelow(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  auto rootIt = root.begin();
  auto it = candidate.begin();
  for (; rootIt != root.end(); ++rootIt, ++it) {
    // A trailing separator shows up as an empty last element of the root.
    if (rootIt->empty() && std::next(rootIt) == root.end()) break;
    if (it == candidate.end() || *it != *rootIt) return false;
  }
  return it != candidate.end();
}

}  // namespace

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> JoinUnder(const std::string& root, const std::vector<std::string>& components) {
  // An embedded NUL would cut the path short in a system call, and an empty component list would
  // name the root itself.
  if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos || components.empty()) {
    return std::nullopt;
  }
  std::string joined = root;
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  for (const std::string& component : components) {
    if (!IsSafePathComponent(component)) return std::nullopt;
    // Only the root "/" still ends in a slash here, so "/" and "a" give "/a", not "//a".
    if (joined.back() != '/') joined += '/';
    joined += component;
  }
  std::error_code error;
  const std::filesystem::path canonicalRoot = std::filesystem::weakly_canonical(root, error);
  if (error) return std::nullopt;
  // The weak form accepts a path whose last parts do not exist yet. If /r/a is a link to /etc,
  // /r/a/b resolves to /etc/b and is refused for the root /r.
  const std::filesystem::path canonicalResult = std::filesystem::weakly_canonical(joined, error);
  if (error || !IsStrictlyBelow(canonicalRoot, canonicalResult)) return std::nullopt;
  return joined;
}

std::optional<std::string> CanonicalFolder(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(path, error);
  // The second look at error catches a failure of is_directory itself.
  if (error || !std::filesystem::is_directory(canonical, error) || error || !IsCleanAbsolutePath(canonical.native())) {
    return std::nullopt;
  }
  return canonical.native();
}

// An empty result of CanonicalFolder equals no path, so a missing folder gives false.
bool IsCanonicalFolder(const std::string& path) { return IsCleanAbsolutePath(path) && CanonicalFolder(path) == path; }

std::optional<std::string> JoinUnder(const std::string& root, const std::string& component) {
  return JoinUnder(root, std::vector<std::string>{component});
}

FolderRename RenameFolderUnder(const std::string& root, const std::vector<std::string>& from,
                               const std::vector<std::string>& to, std::string& why) {
  const std::optional<std::string> source = JoinUnder(root, from);
  const std::optional<std::string> target = JoinUnder(root, to);
  if (!source || !target) {
    why = "a name cannot be a folder below " + root;
    return FolderRename::kRefused;
  }
  struct stat info {};
  // lstat does not follow a link in the last component, so a link is seen as a link and refused
  // below.
  if (::lstat(source->c_str(), &info) != 0) {
    if (errno == ENOENT) return FolderRename::kNothingToRename;
    why = *source + " cannot be read: " + std::strerror(errno);
    return FolderRename::kRefused;
  }
  if (!S_ISDIR(info.st_mode)) {
    why = *source + " is not a folder of its own (a link or a file)";
    return FolderRename::kRefused;
  }
  // No replacing: an existing target (even an empty folder) stays as it is.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0) {
    why = errno == EEXIST ? *target + " exists already"
                          : *source + " could not be renamed to " + *target + ": " + std::strerror(errno);
    return FolderRename::kRefused;
  }
  return FolderRename::kRenamed;
}

}  // namespace platform
