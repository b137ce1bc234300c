// The statistics page's CDATA sections on any text (a friend's file name
// among the top uploads): the sections read back give the text exactly, and
// none of them ends early on a "]]>" the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webui/WebUI.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string xml = WebUI::CDataXml(text);
  const std::string open = "<![CDATA[";
  const std::string close = "]]>";
  std::string read;
  std::size_t at = 0;
  while (at < xml.size()) {
    if (xml.compare(at, open.size(), open) != 0) std::abort();
    const std::size_t end = xml.find(close, at + open.size());
    if (end == std::string::npos) std::abort();
    read.append(xml, at + open.size(), end - at - open.size());
    at = end + close.size();
  }
  if (read != text) std::abort();
  return 0;
}
