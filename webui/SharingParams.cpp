/*
 * Turns text parameters from the pages into a share kind, a list of principals or a set of
 * extensions. The two splitters cut at separators without trimming spaces, and both return early
 * for an empty text, which the loop would turn into one empty entry.
 */
#include "webui/SharingParams.h"

#include <algorithm>

#include "base/Text.h"
#include "platform/NameRules.h"

bool ParseShareType(const std::string& text, int& kind) {
  if (text == "folder") {
    kind = 0;
  } else if (text == "album") {
    kind = 1;
  } else {
    return false;
  }
  return true;
}

bool IsShareName(const std::string& name, int kind) {
  // Any kind other than 0 is checked as an album.
  return kind == 0 ? platform::IsCleanAbsolutePath(name) : platform::IsSafePathComponent(name);
}

std::vector<std::string> SplitPrincipals(const std::string& list) {
  std::vector<std::string> entries;
  if (list.empty()) return entries;
  std::size_t start = 0;
  while (true) {
    const std::size_t separator = list.find("||", start);
    // "a||b||a" gives "a" and "b"; "a|||b" is cut at the first pair and gives "a" and "|b".
    std::string entry = list.substr(start, separator == std::string::npos ? std::string::npos : separator - start);
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
    if (separator == std::string::npos) return entries;
    start = separator + 2;
  }
}

SharingView::ExtensionFilter ParseExtensionFilter(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::set<std::string> extensions;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // The set merges repeats after lowering: "JPG,jpg" is one entry.
    extensions.insert(AsciiLower(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return extensions;
    start = comma + 1;
  }
}
