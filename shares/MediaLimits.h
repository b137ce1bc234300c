#pragma once
// Bounds on picture work, so that a hostile or huge picture cannot take the
// process's memory or a page's time. Process-wide; the controller sets them
// from its settings at start-up, tests set their own.
#include <cstddef>
#include <cstdint>

struct MediaLimits {
  int maxSide = 4096;                              // longest side of a thumbnail or a resized copy
  std::int64_t maxPixels = 100LL * 1000 * 1000;    // pictures decoding to more are refused unread
  std::size_t cacheEntries = 512;                  // items the media cache keeps
  std::int64_t cacheBytes = 64LL * 1024 * 1024;    // thumbnail bytes the media cache keeps
};

void SetMediaLimits(const MediaLimits& limits);
MediaLimits GetMediaLimits();
