#include "shares/FriendPaths.h"

#include <set>

#include "platform/NameRules.h"

namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string FriendBaseName(const std::string& sharePath) {
  std::string name = ShareFolderName(sharePath);
  for (char& c : name) {
    if (c == '\\') c = '_';
  }
  return platform::IsSafePathComponent(name) ? name : std::string("Share");
}

}  // namespace

std::string ShareFolderName(const std::string& sharePath) {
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
    for (int number = 2; taken.count(LowerAscii(name)) > 0; ++number) name = base + " (" + std::to_string(number) + ")";
    taken.insert(LowerAscii(name));
    names.push_back(std::move(name));
  }
  return names;
}
