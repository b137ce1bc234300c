// Share rows with names from the fuzz input, written as a browse listing
// and read back strictly: whatever the names, the listing reads, and the
// names it kept come back as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/NameRules.h"
#include "shares/BrowseXml.h"
#include "shares/BrowseXmlReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ReadBrowseXml(input);  // hostile text never crashes the reader

  // Names separated by NUL; the first byte of each picks folder, file or end of folder.
  std::string text = browse_xml::ResponseStartLine(1, "uuid", false);
  std::vector<std::string> kept;
  text += browse_xml::ShareStartLine("Share", "0", "0", "0", 1);
  kept.push_back("Share");
  int depth = 0;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    const std::string piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const char kind = piece[0] % 3;
    const std::string name = piece.substr(1);
    if (kind == 2) {
      if (depth > 0) {
        text += browse_xml::kElementEnd;
        --depth;
      }
      continue;
    }
    if (!platform::IsListableName(name)) continue;
    kept.push_back(name);
    if (kind == 0) {
      text += browse_xml::FolderStartLine(name, "5", "", "1", "2", 3, false);
      ++depth;
    } else {
      text += browse_xml::FileLine(name, "7", "", "0123456789abcdef0123456789abcdef", 3, false);
    }
  }
  for (; depth >= 0; --depth) text += browse_xml::kElementEnd;
  text += browse_xml::kResponseEnd;

  std::string error;
  const auto document = ReadBrowseXml(text, &error);
  if (!document) __builtin_trap();
  if (document->items.size() != kept.size()) __builtin_trap();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (document->items[i].name != kept[i]) __builtin_trap();
  }
  return 0;
}
