// A friend's album contents as the receiver scans them for the thumbnails
// to fetch, and the friend's time stamps read back: both must end on any
// text, and every picture they give must have come from the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/AlbumContents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const album_contents::Entry& entry : album_contents::ReadEntries(text)) {
    if (entry.thumbnailStamp.size() > size) std::abort();
    album_contents::StampTime(entry.thumbnailStamp);
  }
  album_contents::StampTime(text.substr(0, 13));
  return 0;
}
