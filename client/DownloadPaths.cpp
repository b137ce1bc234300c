/*
 * Builds paths below the download folder from separate names and makes the folders they need.
 * SplitDownloadPath cuts a relative path into components, JoinDownloadPath checks and joins them,
 * and MakeDownloadFolders starts with that join, so a refused path leaves the disk untouched. The
 * functions share no state, which is why the join checks the components again instead of relying
 * on an earlier split.
 */
#include "client/DownloadPaths.h"

#include <filesystem>
#include <system_error>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"

std::optional<std::vector<std::string>> SplitDownloadPath(const std::string& relative) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (true) {
    // "a\b/c" gives a, b and c. Two separators in a row, or one at the end, give an empty
    // component, which has to pass the name check like the others.
    const std::size_t end = relative.find_first_of("\\/", start);
    components.push_back(relative.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!platform::IsSafeDownloadName(components.back())) return std::nullopt;
    if (end == std::string::npos) return components;
    start = end + 1;
  }
}

std::optional<std::string> JoinDownloadPath(const std::string& toMe, const std::vector<std::string>& components) {
  if (toMe.empty() || components.empty()) return std::nullopt;
  for (const std::string& component : components) {
    if (!platform::IsSafeDownloadName(component)) return std::nullopt;
  }
  return platform::JoinUnder(toMe, components);
}

std::optional<std::string> MakeDownloadFolders(const std::string& toMe, const std::vector<std::string>& components) {
  const std::optional<std::string> full = JoinDownloadPath(toMe, components);
  if (!full) {
    Log("SHARES: refusing a download path that would not lie in the download folder");
    return std::nullopt;
  }
  std::vector<std::string> levels;
  // The last component is the file itself and is left out: for nick, album and picture, the
  // folders made are nick and nick/album. A single component needs no folder.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    levels.push_back(components[i]);
    // Checked again level by level: a link made meanwhile must not lead out.
    const std::optional<std::string> folder = platform::JoinUnder(toMe, levels);
    if (!folder || !EnsureDirectory(*folder)) {
      Log("SHARES: the download folder " + (folder ? *folder : toMe) + " could not be made");
      return std::nullopt;
    }
  }
  return full;
}

bool IsDownloadedFileInPlace(const std::string& path, std::int64_t size) {
  std::error_code error;
  // symlink_status does not follow a link, so a link to a regular file does not count as one.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  // A negative size is refused here because the cast below would turn it into a huge number.
  if (error || !std::filesystem::is_regular_file(status) || size < 0) return false;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  return !error && length == static_cast<std::uintmax_t>(size);
}
