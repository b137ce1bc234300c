#include "shares/FriendPaths.h"

#include <set>

#include "platform/PathJoin.h"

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

bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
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

std::optional<std::vector<std::string>> SplitFriendFileName(const std::string& name, std::string* reason) {
  const auto refuse = [reason](const char* why) -> std::optional<std::vector<std::string>> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  if (name.empty()) return refuse("the name is empty");
  if (name.size() > kMaxFriendFileNameBytes) return refuse("the name is too long");
  if (HasControlCharacter(name)) return refuse("the name holds a control character");
  std::vector<std::string> components;
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type end = name.find('\\', start);
    std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!platform::IsSafePathComponent(component)) return refuse("a component is empty, \".\", \"..\" or holds \"/\"");
    if (component.size() > kMaxFriendNameComponentBytes) return refuse("a component is too long");
    components.push_back(std::move(component));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (components.size() < 2) return refuse("the name has no path inside a share");
  return components;
}

bool IsFriendTreeComponent(const std::string& name) {
  return platform::IsSafePathComponent(name) && name.find(':') == std::string::npos;
}
