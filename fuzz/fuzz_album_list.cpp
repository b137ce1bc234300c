// A friend's album list comes from the friend's client (or a file an earlier
// release left behind): the search must end on any text and keep only
// albums with a name, their texts taken from inside the input and their
// numbers within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "peers/BrowseDb.h"
#include "shares/ListedNumbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  for (const AlbumInfo& album : BrowseDb::ParseAlbumListXML(content)) {
    if (album.name.empty() || album.count < 0) std::abort();
    // Numbers are held within their bounds, whatever digits the text holds.
    if (album.thumbnailSize != listed::BoundSize(album.thumbnailSize) ||
        album.added != listed::BoundTime(album.added)) {
      std::abort();
    }
    if (album.name.size() > size || album.caption.size() > size || album.thumbnailItem.size() > size) std::abort();
  }
  return 0;
}
