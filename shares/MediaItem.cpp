/*
 * Builds an item from a path and keeps the state and file handling that photos and clips share.
 * CreateMediaItem picks the class by the path's extension, then reads the file's time and size,
 * and only after that sets the modification time, which is never allowed below the file time.
 */
#include "shares/MediaItem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "base/Text.h"
#include "platform/Env.h"
#include "shares/PhotoItem.h"
#include "shares/VideoItem.h"

bool ReadFileTimeAndSize(const std::string& path, std::int64_t& time, std::int64_t& size) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  time = st.st_mtim.tv_sec;
  size = st.st_size;
  return true;
}

MediaItem::MediaItem(std::string path, std::string folder) : m_path(std::move(path)), m_folder(std::move(folder)) {
  // Either slash separates, so "/a/b\C.JPG" gets the name "c.jpg".
  const std::size_t slash = m_path.find_last_of("/\\");
  m_name = AsciiLower(slash == std::string::npos ? m_path : m_path.substr(slash + 1));
}

MediaItem::MediaItem(const MediaItem& other) = default;

bool MediaItem::ReadFileTimeAndSize() {
  // On failure the earlier time and size stay as they were, and only the flag shows it. The "::"
  // is needed because the member hides the free function.
  m_unreadable = !::ReadFileTimeAndSize(m_path, m_fileTime, m_size);
  return !m_unreadable;
}

std::int64_t MediaItem::SetModifiedTime(std::int64_t time) {
  if (time < 0) time = platform::GetEnv().UnixTime();
  m_modifiedTime = std::max(time, m_fileTime);
  return m_modifiedTime;
}

std::string MediaItem::GeneratedPath(const char* prefix, const char* suffix) const {
  return m_folder + "/" + prefix + m_name + suffix;
}

void MediaItem::Cleanup() {
  if (!m_thumbnailPath.empty()) std::remove(m_thumbnailPath.c_str());
  if (!m_original) std::remove(m_path.c_str());
}

std::shared_ptr<MediaItem> CreateMediaItem(const std::string& path, const std::string& folder) {
  std::shared_ptr<MediaItem> item;
  switch (GetMediaKind(path)) {
    case kMediaPhoto:
      item = std::make_shared<PhotoItem>(path, folder);
      break;
    case kMediaVideo:
      item = std::make_shared<VideoItem>(path, folder);
      break;
    default:
      return nullptr;
  }
  if (!item->ReadFileTimeAndSize()) return nullptr;
  item->SetModifiedTime(item->GetFileTime());
  return item;
}
