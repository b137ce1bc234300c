/*
 * Makes a video's thumbnail by grabbing one frame into a bitmap and letting the media item for
 * that bitmap do the scaling. The results are then copied back into the video item.
 */
#include "shares/VideoItem.h"

#include <cstdio>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "platform/FfmpegFrameGrab.h"
#include "shares/PhotoItem.h"

bool GrabVideoFrame(const std::string& videoPath, const std::string& bitmapPath) {
  std::string error;
  if (platform::GrabFrameAsBitmap(videoPath, bitmapPath, &error)) return true;
  Log("SYSTEM: no video frame from " + videoPath + ": " + error);
  return false;
}

VideoItem::~VideoItem() {
  if (m_temporary) VideoItem::Cleanup();
}

std::shared_ptr<MediaItem> VideoItem::Clone() const {
  std::shared_ptr<VideoItem> clone(new VideoItem(*this));
  // The clone names the same generated files, so it must not delete them when it goes away.
  clone->m_temporary = false;
  return clone;
}

void VideoItem::Cleanup() {
  MediaItem::Cleanup();
  if (!m_framePath.empty()) std::remove(m_framePath.c_str());
}

bool VideoItem::MakeThumbnail(int pixels, bool force) {
  if (!EnsureDirectory(m_folder)) return false;
  m_framePath = GeneratedPath("frame_", ".bmp");
  std::shared_ptr<MediaItem> frame = CreateMediaItem(m_framePath, m_folder);
  // A stored frame is reused unless it is older than the clip.
  if (force || !frame || frame->GetFileTime() < m_fileTime) {
    frame = GrabVideoFrame(m_path, m_framePath) ? CreateMediaItem(m_framePath, m_folder) : nullptr;
  }
  if (frame) {
    frame->SetName(m_name);
    // A thumbnail made at 200 pixels is remade when 320 is asked for; 0 means no size is recorded
    // yet.
    const bool otherSize = m_thumbnailPixels != 0 && m_thumbnailPixels != pixels;
    if (!frame->MakeThumbnail(pixels, force || otherSize)) frame.reset();
  }
  if (!frame) {
    m_framePath.clear();
    return false;
  }
  m_width = frame->GetWidth();
  m_height = frame->GetHeight();
  m_thumbnailPath = frame->GetCachePath();
  m_thumbnailSize = frame->GetThumbnailSize();
  m_thumbnailTime = frame->GetThumbnailTime();
  m_thumbnailPixels = pixels;
  return true;
}
