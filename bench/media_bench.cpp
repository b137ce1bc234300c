// A 160-pixel thumbnail of a generated 12-megapixel JPEG through the album
// thumbnail path (PhotoItem::MakeThumbnail: header read and size check,
// scaled decode, thumbnail, JPEG written under a temporary name), beside the
// bare libturbojpeg path on the same file: the file read, tjDecompress2 at
// 1/8 scale and FreeImage's thumbnail resize of the result. Runs alternate;
// the figures are the medians and their ratio.
//
//   media_bench [runs]   default: 20
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Timing.h"
#include "shares/MediaImage.h"
#include "shares/PhotoItem.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kThumbnailPixels = 160;

using bench::Clock;
using bench::Median;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Gradients with noise, so that the picture compresses like a photograph.
bool WritePhotograph(const std::string& path) {
  BitmapPtr bitmap(FreeImage_Allocate(kWidth, kHeight, 24));
  if (!bitmap) return false;
  unsigned seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap.get(), y);
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) & 31) - 16;
      line[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(std::clamp(x * 255 / kWidth + noise, 0, 255));
      line[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(std::clamp(y * 255 / kHeight + noise, 0, 255));
      line[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(std::clamp(((x / 50 + y / 50) % 2) * 200 + noise, 0, 255));
    }
  }
  return FreeImage_Save(FIF_JPEG, bitmap.get(), path.c_str(), JPEG_QUALITYGOOD) == TRUE;
}

bool BareThumbnail(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return false;
  tjhandle handle = tjInitDecompress();
  if (!handle) return false;
  const int width = TJSCALED(kWidth, (tjscalingfactor{1, 8}));
  const int height = TJSCALED(kHeight, (tjscalingfactor{1, 8}));
  BitmapPtr decoded(FreeImage_Allocate(width, height, 24));
  // FreeImage keeps its lines bottom-up; the decoder writes them that way.
  const bool ok = decoded && tjDecompress2(handle, bytes.data(), bytes.size(), FreeImage_GetBits(decoded.get()), width,
                                           static_cast<int>(FreeImage_GetPitch(decoded.get())), height, TJPF_BGR,
                                           TJFLAG_BOTTOMUP) == 0;
  tjDestroy(handle);
  BitmapPtr small(ok ? FreeImage_MakeThumbnail(decoded.get(), kThumbnailPixels, TRUE) : nullptr);
  return small && std::max(FreeImage_GetWidth(small.get()), FreeImage_GetHeight(small.get())) == kThumbnailPixels;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  TempDir dir;
  const std::string source = dir.path() + "/photo.jpg";
  if (runs < 1 || !WritePhotograph(source)) {
    std::fprintf(stderr, "media_bench: cannot write the picture\n");
    return 1;
  }
  std::vector<double> album, bare;
  for (int run = 0; run < runs; ++run) {
    PhotoItem item(source, dir.path());
    item.SetTemporary(true);
    auto start = Clock::now();
    const bool made = item.ReadFileTimeAndSize() && item.MakeThumbnail(kThumbnailPixels, true);
    album.push_back(Milliseconds(Clock::now() - start));
    start = Clock::now();
    const bool bareMade = BareThumbnail(source);
    bare.push_back(Milliseconds(Clock::now() - start));
    if (!made || !bareMade) {
      std::fprintf(stderr, "media_bench: a thumbnail was not made (album %d, bare %d)\n", made, bareMade);
      return 1;
    }
  }
  const double albumMedian = Median(album);
  const double bareMedian = Median(bare);
  std::printf("thumbnail %d px of a %dx%d JPEG, median of %d runs\n", kThumbnailPixels, kWidth, kHeight, runs);
  std::printf("  album thumbnail path      %8.2f ms\n", albumMedian);
  std::printf("  tjDecompress2 1/8 + resize %8.2f ms\n", bareMedian);
  std::printf("  ratio                     %8.2f\n", albumMedian / bareMedian);
  return 0;
}
