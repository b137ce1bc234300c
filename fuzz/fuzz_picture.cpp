// Picture bytes from a friend's or a user's folder through the thumbnail path:
// the format and size read from the header, the bounded decode, the
// thumbnail written to a file, and the lossless JPEG rotation. Whatever the
// bytes, nothing crashes and a made thumbnail stays within its size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzWorkFolder.h"
#include "shares/MediaImage.h"
#include "shares/MediaLimits.h"
#include "shares/PhotoItem.h"

namespace {

constexpr int kThumbnailPixels = 80;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Small bounds keep every run fast and within the fuzzer's memory limit.
  MediaLimits limits;
  limits.maxPixels = 4LL * 1000 * 1000;
  SetMediaLimits(limits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string folder = FuzzWorkFolder();
  const std::string path = folder + "/input.jpg";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  {
    PhotoItem item(path, folder);
    item.SetTemporary(true);
    if (item.ReadFileTimeAndSize() && item.MakeThumbnail(kThumbnailPixels, true)) {
      BitmapPtr thumbnail(FreeImage_Load(FIF_JPEG, item.GetCachePath().c_str(), 0));
      if (!thumbnail || FreeImage_GetWidth(thumbnail.get()) > kThumbnailPixels ||
          FreeImage_GetHeight(thumbnail.get()) > kThumbnailPixels) {
        std::abort();
      }
      item.Edit("LROT", "");
    }
  }
  std::remove(path.c_str());
  return 0;
}
