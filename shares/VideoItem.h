#pragma once
#include "shares/MediaItem.h"

// Writes the frame at 1 s (the first frame of a shorter clip) as a 24-bit
// Windows bitmap file; true when the bitmap was written. A file that is not
// a video, or has no video stream, gives false with a log line.
bool GrabVideoFrame(const std::string& videoPath, const std::string& bitmapPath);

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
