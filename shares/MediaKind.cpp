/*
 * Sorts a path into photo, clip or neither by its extension alone, without opening the file.
 */
#include "shares/MediaKind.h"

#include <algorithm>
#include <array>

#include "base/Text.h"

MediaKind GetMediaKind(const std::string& path) {
  static constexpr std::array<const char*, 8> kPhotos = {"jpg", "jpeg", "bmp", "gif", "tif", "tiff", "ico", "png"};
  static constexpr std::array<const char*, 4> kVideos = {"avi", "mpeg", "mpg", "mov"};
  const std::size_t dot = path.rfind('.');
  // A dot in a directory counts too: "/a.b/c" yields "b/c", which is in neither list.
  const std::string extension = AsciiLower(dot == std::string::npos ? path : path.substr(dot + 1));
  auto in = [&](const auto& set) { return std::find(set.begin(), set.end(), extension) != set.end(); };
  if (in(kPhotos)) return kMediaPhoto;
  if (in(kVideos)) return kMediaVideo;
  return kMediaNone;
}
