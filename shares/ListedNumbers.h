#pragma once
// The numbers a friend sends (sizes, counts and times in a listing, a search
// result or an album list) are held within these bounds when they are read,
// so that nothing computed from them overflows: a folder's total over every
// file a listing within its default limit (512 MiB, at least about 100
// bytes a file line) can hold stays below 2^63, and a time may have a
// window of any plausible length taken off it. Sums over rows that
// accumulate across listings saturate besides (SaturatingAdd, TOTAL()).
#include <algorithm>
#include <cstdint>
#include <limits>

namespace listed {

// 1 TiB: larger than any file a friend shares.
inline constexpr std::int64_t kMaxSize = std::int64_t{1} << 40;
// Files or folders below one folder.
inline constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();
// Seconds since 1970: 9999-12-31 23:59:59 UTC. Earlier than 1970 reads as 1970.
inline constexpr std::int64_t kMaxTime = 253402300799;

constexpr std::int64_t BoundSize(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, kMaxSize); }
constexpr std::int64_t BoundCount(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, kMaxCount); }
constexpr std::int64_t BoundTime(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, kMaxTime); }

// a + b, held at the largest (or smallest) 64-bit value instead of overflowing.
constexpr std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

}  // namespace listed
