#pragma once
// One frame of a video file as a Windows bitmap file, through FFmpeg's
// libraries: the stand-in of the platform's media-graph frame grab.
#include <string>

namespace platform {

// Decodes the frame at 1 s (at 0 when the clip is shorter) and writes it to
// bitmapPath as a 24-bit bottom-up bitmap, whole or not at all. False with
// the reason in *error when the file has no decodable video stream or the
// bitmap cannot be written.
bool GrabFrameAsBitmap(const std::string& videoPath, const std::string& bitmapPath, std::string* error);

}  // namespace platform
