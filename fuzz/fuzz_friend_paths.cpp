// File names that friends ask for, and folder names that friends see: a name
// that is accepted is plain relative components that join back to it, and
// every share gets a name of its own that is one path component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/Text.h"
#include "platform/NameRules.h"
#include "shares/FriendPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string reason;
  if (const auto components = platform::SplitFriendFileName(input, &reason)) {
    if (components->size() < 2 || input.size() > platform::kMaxFriendFileNameBytes) std::abort();
    std::string joined;
    for (const std::string& component : *components) {
      if (!platform::IsSafePathComponent(component) || component.size() > platform::kMaxFriendNameComponentBytes) {
        std::abort();
      }
      for (unsigned char c : component) {
        if (c < 0x20 || c == 0x7F) std::abort();
      }
      joined += (joined.empty() ? "" : "\\") + component;
    }
    if (joined != input) std::abort();
  } else if (reason.empty()) {
    std::abort();
  }

  // The input's lines as share paths, in id order.
  std::vector<std::string> paths;
  std::string::size_type start = 0;
  while (start <= input.size() && paths.size() < 64) {
    const std::string::size_type end = input.find('\n', start);
    paths.push_back("/" + input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::vector<std::string> names = AssignFriendShareNames(paths);
  if (names.size() != paths.size()) std::abort();
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!platform::IsSafePathComponent(name) || !seen.insert(AsciiLower(name)).second) std::abort();
  }
  return 0;
}
