#pragma once
// Picture work through FreeImage (narrow functions, UTF-8 paths), bounded by
// MediaLimits: every picture's size is read from its header and checked
// before its pixels are decoded, and every file is written under a
// temporary name and renamed, so no picture is ever left truncated.
#include <FreeImage.h>

#include <memory>
#include <string>

struct BitmapUnloader {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapUnloader>;

// The FreeImage format of the file from its content; FIF_UNKNOWN (-1) when none.
FREE_IMAGE_FORMAT GetImageFormat(const std::string& path);
// Width and height from the header alone; false when unreadable or over the pixel bound.
bool ReadImageSize(const std::string& path, FREE_IMAGE_FORMAT format, unsigned& width, unsigned& height);
// Decodes the picture after checking its size. With fitSide > 0 a JPEG may be
// decoded at a reduced scale that is still at least fitSide on its longest side.
BitmapPtr LoadImageBounded(const std::string& path, FREE_IMAGE_FORMAT format, int fitSide = 0);
// Saves in the format the file name asks for (JPEG from 8 or 24 bits per
// pixel only, converting others); false for an unknown format or a failed save.
bool SaveImage(FIBITMAP* bitmap, const std::string& path);
