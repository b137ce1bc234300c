// A friend's album contents as the pages get them: the rewrite must end on
// any text and give only picture elements, without CDATA or markup of the
// friend's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webui/AlbumContentsXml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string shown = SafeAlbumContentsXml(std::string_view(reinterpret_cast<const char*>(data), size));
  // Each line is one element written here: every "<" opens this client's own
  // tags, so no CDATA section and no markup of the friend's is left.
  for (std::size_t at = 0; (at = shown.find('<', at)) != std::string::npos; ++at) {
    if (shown.compare(at, 10, "<file imag") != 0 && shown.compare(at, 7, "</file>") != 0) std::abort();
  }
  return 0;
}
