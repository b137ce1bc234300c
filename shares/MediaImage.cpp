#include "shares/MediaImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "shares/MediaLimits.h"

namespace {

// FreeImage reports errors through a process-wide handler; quiet it once.
void InitFreeImage() {
  static std::once_flag once;
  std::call_once(once, [] { FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {}); });
}

// FreeImage cannot read a GIF's header alone. The size is the logical
// screen's; the first picture, which is what FreeImage decodes, has a size
// of its own that may be larger, so both are bounded. Nothing (false) for a
// file that is no GIF or ends before its first picture.
bool ReadGifSize(const std::string& path, unsigned& width, unsigned& height, std::int64_t& pixels) {
  std::ifstream in(path, std::ios::binary);
  const auto byte = [&in]() -> int { return in.get(); };
  const auto word = [&byte]() -> int {
    const int low = byte();
    const int high = byte();
    return low < 0 || high < 0 ? -1 : low | (high << 8);
  };
  char signature[6] = {};
  if (!in.read(signature, sizeof signature) ||
      (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0)) {
    return false;
  }
  const int screenWidth = word();
  const int screenHeight = word();
  const int flags = byte();
  if (screenWidth <= 0 || screenHeight <= 0 || flags < 0 || byte() < 0 || byte() < 0) return false;
  if (flags & 0x80) in.ignore(3 << ((flags & 7) + 1));
  for (;;) {
    const int introducer = byte();
    if (introducer == 0x2C) break;  // the first picture
    if (introducer != 0x21 || byte() < 0) return false;
    // An extension's sub-blocks, each led by its length, up to an empty one.
    for (int length = byte(); length != 0; length = byte()) {
      if (length < 0 || !in.ignore(length)) return false;
    }
  }
  for (int skipped = 0; skipped < 2; ++skipped) {
    if (word() < 0) return false;  // the picture's place on the screen
  }
  const int pictureWidth = word();
  const int pictureHeight = word();
  if (pictureWidth < 0 || pictureHeight < 0) return false;
  width = static_cast<unsigned>(screenWidth);
  height = static_cast<unsigned>(screenHeight);
  pixels = std::max(static_cast<std::int64_t>(screenWidth) * screenHeight,
                    static_cast<std::int64_t>(pictureWidth) * pictureHeight);
  return true;
}

}  // namespace

FREE_IMAGE_FORMAT GetImageFormat(const std::string& path) {
  InitFreeImage();
  // Only these formats are decoded, whatever a file's name says: FreeImage's
  // other readers are not trusted with hostile bytes (its icon reader writes
  // past its buffer on an icon that claims an odd number of bits per pixel).
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  switch (format) {
    case FIF_JPEG:
    case FIF_PNG:
    case FIF_BMP:
    case FIF_GIF:
    case FIF_TIFF:
      return format;
    default:
      return FIF_UNKNOWN;
  }
}

bool ReadImageSize(const std::string& path, FREE_IMAGE_FORMAT format, unsigned& width, unsigned& height) {
  InitFreeImage();
  width = height = 0;
  if (format == FIF_GIF) {
    std::int64_t pixels = 0;
    if (!ReadGifSize(path, width, height, pixels) || pixels > GetMediaLimits().maxPixels) {
      width = height = 0;
      return false;
    }
    return true;
  }
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsNoPixels(format)) return false;
  BitmapPtr header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
  if (!header) return false;
  width = FreeImage_GetWidth(header.get());
  height = FreeImage_GetHeight(header.get());
  const MediaLimits limits = GetMediaLimits();
  return width > 0 && height > 0 &&
         static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) <= limits.maxPixels;
}

BitmapPtr LoadImageBounded(const std::string& path, FREE_IMAGE_FORMAT format, int fitSide) {
  unsigned width = 0;
  unsigned height = 0;
  if (!ReadImageSize(path, format, width, height)) return nullptr;
  int flags = 0;
  // The JPEG loader takes the wanted size in the upper half of its flags and
  // decodes at the smallest DCT scale that still reaches it.
  if (format == FIF_JPEG && fitSide > 0 && fitSide < 0x10000) flags = fitSide << 16;
  return BitmapPtr(FreeImage_Load(format, path.c_str(), flags));
}

bool SaveImage(FIBITMAP* bitmap, const std::string& path) {
  InitFreeImage();
  if (!bitmap) return false;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
  if (format == FIF_UNKNOWN) return false;
  BitmapPtr converted;
  FIBITMAP* source = bitmap;
  const unsigned bpp = FreeImage_GetBPP(bitmap);
  if (format == FIF_JPEG && bpp != 8 && bpp != 24) {
    converted.reset(FreeImage_ConvertTo24Bits(bitmap));
    if (!converted) return false;
    source = converted.get();
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  close(fd);
  if (FreeImage_Save(format, source, temporary.c_str(), 0) != TRUE ||
      std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
