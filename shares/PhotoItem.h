#pragma once
#include "shares/MediaItem.h"

class PhotoItem : public MediaItem {
 public:
  PhotoItem(std::string path, std::string folder) : MediaItem(std::move(path), std::move(folder)) {}
  ~PhotoItem() override;

  bool MakeThumbnail(int pixels, bool force) override;
  MediaKind GetKind() const override { return kMediaPhoto; }
  std::shared_ptr<MediaItem> Clone() const override;
  // "CROP2" (left;top;right;bottom), "LROT", "RROT", "RESIZE" (longest side)
  // into the copy "copy_" + name; lossless for JPEG crop and rotation.
  bool Edit(const std::string& operation, const std::string& parameter) override;

  int GetFormat() const { return m_format; }

 private:
  PhotoItem(const PhotoItem& other) = default;
  bool EditLossless(const std::string& operation, const std::string& parameter, const std::string& target);
  bool EditDecoded(const std::string& operation, const std::string& parameter, const std::string& target);

  int m_format = -1;
};
