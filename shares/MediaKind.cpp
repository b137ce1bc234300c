#include "shares/MediaKind.h"

#include <algorithm>
#include <array>
#include <cctype>

MediaKind GetMediaKind(const std::string& path) {
  static constexpr std::array<const char*, 8> kPhotos = {"jpg", "jpeg", "bmp", "gif", "tif", "tiff", "ico", "png"};
  static constexpr std::array<const char*, 4> kVideos = {"avi", "mpeg", "mpg", "mov"};
  const std::size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto in = [&](const auto& set) { return std::find(set.begin(), set.end(), extension) != set.end(); };
  if (in(kPhotos)) return kMediaPhoto;
  if (in(kVideos)) return kMediaVideo;
  return kMediaNone;
}
