#pragma once
#include <cstdint>
#include <string>

// One file that a friend's search found: the name friends ask for it by
// (share name, backslash, path inside the share), its size and checksum.
struct SearchResultRow {
  std::string filepath;
  std::int64_t filesize = 0;
  std::string hash;

  bool operator==(const SearchResultRow&) const = default;
};
