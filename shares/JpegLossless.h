#pragma once
// Lossless JPEG crop and rotation through libturbojpeg's transform (the
// coefficients are moved, never decoded and re-encoded). The result is
// written under a temporary name and renamed, so source and target may be
// the same file.
#include <string>

enum class JpegOperation { kRotateLeft, kRotateRight, kCrop };

struct JpegCrop {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
};

// A crop's left and top move down to the picture's MCU grid (the region
// grows by at most one MCU less a pixel), as a lossless crop requires;
// rotations drop a partial MCU at the edges that move. False when the source
// is not a JPEG within the pixel bound, the crop lies outside it, or the
// target cannot be written.
bool TransformJpeg(const std::string& source, const std::string& target, JpegOperation operation,
                   const JpegCrop& crop = {});
