/*
 * Makes thumbnails and edited copies of a photo. MakeThumbnail also detects the format and reads
 * the dimensions, and Edit refuses to work until a format is known, so a thumbnail attempt has to
 * come first. An edit writes its result to a separate copy, losslessly for JPEG crops and
 * rotations and through decoded pixels otherwise. The item then switches to that copy and
 * refreshes its file data and thumbnail from it.
 */
#include "shares/PhotoItem.h"

#include <algorithm>
#include <vector>

#include "base/SystemUtils.h"
#include "base/Text.h"
#include "shares/JpegLossless.h"
#include "shares/MediaImage.h"
#include "shares/MediaLimits.h"

namespace {

constexpr int kDefaultThumbnailPixels = 80;

// The numbers of "left;top;right;bottom" (a run of ";" counts as one); at least four.
bool ParseCrop(const std::string& parameter, JpegCrop& crop) {
  // Pieces after the fourth are ignored. A failure may leave crop partly filled, so callers use it
  // only on success.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= parameter.size()) {
    const std::size_t end = parameter.find(';', start);
    const std::string piece = parameter.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces.size() >= 4 && StringToInt(pieces[0], crop.left) && StringToInt(pieces[1], crop.top) &&
         StringToInt(pieces[2], crop.right) && StringToInt(pieces[3], crop.bottom);
}

// The longest side becomes n, in unsigned arithmetic from the stored sizes.
void ResizedSize(unsigned width, unsigned height, unsigned n, unsigned& newWidth, unsigned& newHeight) {
  // For 4000 x 3000 and n = 800 the height is 3000 * 800 / 4000 = 600. Division rounds down, so a
  // very thin picture can get a side of 0, which EditDecoded refuses.
  if (width > height) {
    newWidth = n;
    newHeight = height * n / width;
  } else {
    newHeight = n;
    newWidth = width < height ? width * n / height : n;
  }
}

}  // namespace

PhotoItem::~PhotoItem() {
  // A temporary item takes its generated files with it. The copy constructor copies the flag as
  // well, which is why Clone clears it: otherwise a dying clone would delete files the first item
  // still uses.
  if (m_temporary) MediaItem::Cleanup();
}

std::shared_ptr<MediaItem> PhotoItem::Clone() const {
  std::shared_ptr<PhotoItem> clone(new PhotoItem(*this));
  clone->m_temporary = false;
  return clone;
}

bool PhotoItem::MakeThumbnail(int pixels, bool force) {
  bool ok = false;
  const std::string thumbnail = GeneratedPath("thumb_", ".jpg");
  if (pixels > 0 && pixels <= GetMediaLimits().maxSide && EnsureDirectory(m_folder)) {
    m_format = GetImageFormat(m_path);
    if (m_format != FIF_UNKNOWN && ReadImageSize(m_path, static_cast<FREE_IMAGE_FORMAT>(m_format), m_width, m_height)) {
      m_thumbnailPath = thumbnail;
      std::int64_t time = 0;
      std::int64_t size = 0;
      // An existing thumbnail is kept when it is no older than the source, is a recognised picture
      // and was made for the same size. A stored size of 0 means none is known, as for a new item,
      // and then whatever size is on disk is accepted. This must be decided before the line below
      // overwrites the stored size.
      const bool reusable = !force && ::ReadFileTimeAndSize(thumbnail, time, size) && time >= m_fileTime &&
                            GetImageFormat(thumbnail) != FIF_UNKNOWN &&
                            (m_thumbnailPixels == 0 || m_thumbnailPixels == pixels);
      m_thumbnailPixels = pixels;
      if (reusable) {
        m_thumbnailTime = time;
        m_thumbnailSize = size;
        ok = true;
      } else {
        m_thumbnailTime = m_thumbnailSize = 0;
        // The wanted size lets a JPEG be decoded at a reduced scale, which saves memory and time.
        BitmapPtr picture = LoadImageBounded(m_path, static_cast<FREE_IMAGE_FORMAT>(m_format), pixels);
        BitmapPtr small(picture ? FreeImage_MakeThumbnail(picture.get(), pixels, TRUE) : nullptr);
        ok = small && SaveImage(small.get(), thumbnail) &&
             ::ReadFileTimeAndSize(thumbnail, m_thumbnailTime, m_thumbnailSize);
      }
    }
  }
  // Clearing the path keeps Cleanup from touching a thumbnail this item does not have, and the
  // zero size makes a later Edit fall back to the default.
  if (!ok) {
    m_thumbnailPath.clear();
    m_thumbnailPixels = 0;
  }
  return ok;
}

bool PhotoItem::EditLossless(const std::string& operation, const std::string& parameter, const std::string& target) {
  if (operation == "CROP2") {
    JpegCrop crop;
    return ParseCrop(parameter, crop) && TransformJpeg(m_path, target, JpegOperation::kCrop, crop);
  }
  return TransformJpeg(m_path, target, operation == "LROT" ? JpegOperation::kRotateLeft : JpegOperation::kRotateRight);
}

bool PhotoItem::EditDecoded(const std::string& operation, const std::string& parameter, const std::string& target) {
  JpegCrop crop;
  int side = 0;
  if (operation == "CROP2" && !ParseCrop(parameter, crop)) return false;
  if (operation == "RESIZE" && (!StringToInt(parameter, side) || side < 1 || side > GetMediaLimits().maxSide)) {
    return false;
  }
  // No fit size is given here: crop coordinates and the resize result refer to the full picture.
  BitmapPtr picture = LoadImageBounded(m_path, static_cast<FREE_IMAGE_FORMAT>(m_format));
  if (!picture) return false;
  BitmapPtr result;
  if (operation == "CROP2") {
    result.reset(FreeImage_Copy(picture.get(), crop.left, crop.top, crop.right, crop.bottom));
  } else if (operation == "LROT" || operation == "RROT") {
    // FreeImage turns counter-clockwise for a positive angle.
    result.reset(FreeImage_Rotate(picture.get(), operation == "LROT" ? 90.0 : -90.0, nullptr));
  } else {
    unsigned newWidth = 0;
    unsigned newHeight = 0;
    ResizedSize(m_width, m_height, static_cast<unsigned>(side), newWidth, newHeight);
    if (newWidth == 0 || newHeight == 0) return false;
    result.reset(
        FreeImage_Rescale(picture.get(), static_cast<int>(newWidth), static_cast<int>(newHeight), FILTER_BICUBIC));
  }
  return result && SaveImage(result.get(), target);
}

bool PhotoItem::Edit(const std::string& operation, const std::string& parameter) {
  static const char* const kOperations[] = {"CROP2", "LROT", "RROT", "RESIZE"};
  if (m_format == FIF_UNKNOWN ||
      std::find(std::begin(kOperations), std::end(kOperations), operation) == std::end(kOperations)) {
    return false;
  }
  // The name does not change with an edit, so a second edit reads "copy_" + name and replaces that
  // same file.
  const std::string target = GeneratedPath("copy_");
  const bool lossless = m_format == FIF_JPEG && operation != "RESIZE";
  if (!(lossless ? EditLossless(operation, parameter, target) : EditDecoded(operation, parameter, target))) {
    return false;
  }
  // Set together with the path: from here Cleanup deletes m_path, which must be the copy and no
  // longer the user's file.
  m_original = false;
  m_path = target;
  ReadFileTimeAndSize();
  // Forced, because the existing thumbnail shows the picture before the edit. This also refreshes
  // the format and dimensions that the next edit relies on. The edit counts as done even if the
  // thumbnail fails.
  MakeThumbnail(m_thumbnailPixels > 0 ? m_thumbnailPixels : kDefaultThumbnailPixels, true);
  SetModifiedTime(-1);
  return true;
}
