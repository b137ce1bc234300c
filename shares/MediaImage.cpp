#include "shares/MediaImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "shares/MediaLimits.h"

namespace {

// FreeImage reports errors through a process-wide handler; quiet it once.
void InitFreeImage() {
  static std::once_flag once;
  std::call_once(once, [] { FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {}); });
}

}  // namespace

FREE_IMAGE_FORMAT GetImageFormat(const std::string& path) {
  InitFreeImage();
  return FreeImage_GetFileType(path.c_str(), 0);
}

bool ReadImageSize(const std::string& path, FREE_IMAGE_FORMAT format, unsigned& width, unsigned& height) {
  InitFreeImage();
  width = height = 0;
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
  if (FreeImage_Save(format, source, temporary.c_str(), 0) != TRUE || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
