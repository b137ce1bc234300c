#pragma once
// One frame of a video file as a bitmap file, for album thumbnails (FFmpeg's libraries).
#include <string>

namespace platform {

class VideoFrameGrabber {
 public:
  virtual ~VideoFrameGrabber() = default;
  // Writes the frame at 1 s (the first frame of a shorter clip) to bitmapPath; true when written.
  virtual bool Grab(const std::string& videoPath, const std::string& bitmapPath) = 0;
};

}  // namespace platform
