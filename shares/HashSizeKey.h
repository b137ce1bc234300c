#pragma once
// Content whose local availability changed: its checksum and size. The
// browse side re-checks the statuses of friends' files with that content.
#include <compare>
#include <cstdint>
#include <string>

struct HashSizeKey {
  std::string checksum;
  std::int64_t size = 0;

  // Checksum first (bytes), then size.
  auto operator<=>(const HashSizeKey&) const = default;
};
