#pragma once
#include "shares/MediaItem.h"

class VideoItem : public MediaItem {
 public:
  VideoItem(std::string path, std::string folder) : MediaItem(std::move(path), std::move(folder)) {}
  ~VideoItem() override;

  // Grabs a frame (unless a frame as new as the clip is there), then makes the frame's thumbnail.
  bool MakeThumbnail(int pixels, bool force) override;
  MediaKind GetKind() const override { return kMediaVideo; }
  std::shared_ptr<MediaItem> Clone() const override;
  bool Edit(const std::string&, const std::string&) override { return false; }
  std::string GetPath() const override { return m_framePath; }
  void Cleanup() override;

 private:
  VideoItem(const VideoItem& other) = default;
  std::string m_framePath;
};
