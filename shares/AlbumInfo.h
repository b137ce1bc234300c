#pragma once
// The summary of one album as the album lists show it.
#include <cstdint>
#include <string>

struct AlbumInfo {
  std::string name;
  std::string caption;         // the album's description
  std::string thumbnailItem;   // the first item's name; "" for an empty album
  std::int64_t added = 0;      // modification time, or when first shared with the asking user
  std::int64_t thumbnailSize = 0;
  int count = 0;
  bool shared = false;         // the album has at least one grant
};
