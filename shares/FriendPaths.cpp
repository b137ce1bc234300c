/*
 * Turns local share paths into the names friends see: a path is cut to its last component, made
 * fit to show, then numbered until no earlier name in the list equals it. Numbers follow the order
 * of the input, so the same paths in another order can get other names.
 */
#include "shares/FriendPaths.h"

#include <set>

#include "base/Text.h"
#include "platform/NameRules.h"

namespace {

std::string FriendBaseName(const std::string& sharePath) {
  std::string name = ShareFolderName(sharePath);
  for (char& c : name) {
    if (c == '\\') c = '_';
  }
  return platform::IsSafePathComponent(name) ? name : std::string("Share");
}

}  // namespace

std::string ShareFolderName(const std::string& sharePath) {
  // Trailing slashes are dropped first: "/data/Music/" gives end 11, slash 5 and "Music", while
  // "/" gives end 0 and an empty name.
  std::string::size_type end = sharePath.size();
  while (end > 0 && sharePath[end - 1] == '/') --end;
  const std::string::size_type slash = sharePath.rfind('/', end == 0 ? 0 : end - 1);
  const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
  return start >= end ? std::string() : sharePath.substr(start, end - start);
}

std::vector<std::string> AssignFriendShareNames(const std::vector<std::string>& sharePathsInIdOrder) {
  std::vector<std::string> names;
  names.reserve(sharePathsInIdOrder.size());
  std::set<std::string> taken;  // lower-cased
  for (const std::string& path : sharePathsInIdOrder) {
    const std::string base = FriendBaseName(path);
    std::string name = base;
    // Generated names are checked too: "Music", "Music (2)", "music" gives the third share "music
    // (3)".
    for (int number = 2; taken.count(AsciiLower(name)) > 0; ++number) name = base + " (" + std::to_string(number) + ")";
    taken.insert(AsciiLower(name));
    names.push_back(std::move(name));
  }
  return names;
}
