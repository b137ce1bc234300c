/*
 * Crops or turns a JPEG in memory: the whole source is read, its header checked, one transform
 * filled in and run, and the result written over the target in one step. Nothing is written until
 * the transform has succeeded, so an earlier failure leaves the target as it was.
 */
#include "shares/JpegLossless.h"

#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/AtomicFile.h"
#include "shares/MediaLimits.h"

namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct BufferFreer {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

bool ReadWhole(const std::string& path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !bytes.empty();
}

}  // namespace

bool TransformJpeg(const std::string& source, const std::string& target, JpegOperation operation,
                   const JpegCrop& crop) {
  std::vector<unsigned char> input;
  if (!ReadWhole(source, input)) return false;
  std::unique_ptr<void, HandleCloser> handle(tjInitTransform());
  if (!handle) return false;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // The subsampling check keeps the MCU table lookups below in range, and the cast makes the pixel
  // count a 64-bit product that cannot overflow int.
  if (tjDecompressHeader3(handle.get(), input.data(), input.size(), &width, &height, &subsampling, &colorspace) != 0 ||
      width <= 0 || height <= 0 || subsampling < 0 || subsampling >= TJ_NUMSAMP ||
      static_cast<long long>(width) * height > GetMediaLimits().maxPixels) {
    return false;
  }
  tjtransform transform{};
  if (operation == JpegOperation::kCrop) {
    if (crop.left < 0 || crop.top < 0 || crop.right > width || crop.bottom > height || crop.left >= crop.right ||
        crop.top >= crop.bottom) {
      return false;
    }
    const int mcuWidth = tjMCUWidth[subsampling];
    const int mcuHeight = tjMCUHeight[subsampling];
    // Integer division rounds down to the grid: with 16-pixel MCUs, left 21 becomes 16, and right
    // 50 then gives width 34, so the right edge stays where it was asked for.
    transform.r.x = crop.left / mcuWidth * mcuWidth;
    transform.r.y = crop.top / mcuHeight * mcuHeight;
    transform.r.w = crop.right - transform.r.x;
    transform.r.h = crop.bottom - transform.r.y;
    transform.op = TJXOP_NONE;
    transform.options = TJXOPT_CROP;
  } else {
    // The library's angles are clockwise, so a left turn is 270 degrees.
    transform.op = operation == JpegOperation::kRotateLeft ? TJXOP_ROT270 : TJXOP_ROT90;
    transform.options = TJXOPT_TRIM;
  }
  unsigned char* rawOutput = nullptr;
  unsigned long outputSize = 0;
  const int rc = tjTransform(handle.get(), input.data(), input.size(), 1, &rawOutput, &outputSize, &transform, 0);
  // Takes the library's buffer before rc is checked, so that a failed transform frees it too.
  std::unique_ptr<unsigned char, BufferFreer> output(rawOutput);
  if (rc != 0 || !output || outputSize == 0) return false;
  return platform::WriteFileAtomically(target, std::string(reinterpret_cast<const char*>(output.get()), outputSize),
                                       0644);
}
