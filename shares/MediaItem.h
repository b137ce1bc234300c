#pragma once
// One picture or clip of an album or of the media cache: its source file and
// sizes, its thumbnail, and the files it generated. No lock of its own: the
// album-cache lock or the media-cache mutex guards the shared ones, and
// everyone else works on clones.
#include <cstdint>
#include <memory>
#include <string>

#include "shares/MediaKind.h"

class MediaItem {
 public:
  MediaItem(std::string path, std::string folder);
  virtual ~MediaItem() = default;

  virtual bool MakeThumbnail(int pixels, bool force) = 0;
  virtual MediaKind GetKind() const = 0;
  // Every field, but never temporary: a clone never deletes files.
  virtual std::shared_ptr<MediaItem> Clone() const = 0;
  virtual bool Edit(const std::string& operation, const std::string& parameter) = 0;
  // The picture that stands for the item (for a clip, its frame).
  virtual std::string GetPath() const { return m_path; }
  // Deletes the thumbnail and, for an edited copy, the copy; never the user's own file.
  virtual void Cleanup();

  // The source file, whatever the kind.
  const std::string& SourcePath() const { return m_path; }
  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  const std::string& GetCaption() const { return m_caption; }
  void SetCaption(const std::string& caption) { m_caption = caption; }
  const std::string& GetHash() const { return m_hash; }
  void SetHash(const std::string& hash) { m_hash = hash; }
  const std::string& GetCachePath() const { return m_thumbnailPath; }
  const std::string& GetFolder() const { return m_folder; }
  int GetPosition() const { return m_position; }
  void SetPosition(int position) { m_position = position; }
  unsigned GetHeight() const { return m_height; }
  unsigned GetWidth() const { return m_width; }
  int GetThumbnailPixels() const { return m_thumbnailPixels; }
  std::int64_t GetSize() const { return m_size; }
  std::int64_t GetThumbnailSize() const { return m_thumbnailSize; }
  std::int64_t GetThumbnailTime() const { return m_thumbnailTime; }
  std::int64_t GetModifiedTime() const { return m_modifiedTime; }
  std::int64_t GetFileTime() const { return m_fileTime; }
  bool IsUnreadable() const { return m_unreadable; }
  bool IsOriginal() const { return m_original; }
  void SetOriginal(bool original) { m_original = original; }
  void SetTemporary(bool temporary) { m_temporary = temporary; }
  // Negative: now; never earlier than the file time. Returns the stored value.
  std::int64_t SetModifiedTime(std::int64_t time);

  // Reads the file's last-write time and size; false (unreadable) when it cannot.
  bool ReadFileTimeAndSize();

 protected:
  MediaItem(const MediaItem& other);
  // The folder, a slash and prefix + name + suffix.
  std::string GeneratedPath(const char* prefix, const char* suffix = "") const;

  std::string m_path;
  std::string m_name;
  std::string m_caption;
  std::string m_hash;
  std::string m_thumbnailPath;
  std::string m_folder;
  int m_position = 0;
  unsigned m_height = 0;
  unsigned m_width = 0;
  int m_thumbnailPixels = 0;
  std::int64_t m_size = 0;
  std::int64_t m_thumbnailSize = 0;
  std::int64_t m_modifiedTime = 0;
  std::int64_t m_fileTime = 0;
  std::int64_t m_thumbnailTime = 0;
  bool m_unreadable = false;
  bool m_original = true;
  bool m_temporary = false;

  friend class VideoItem;
};

// A PhotoItem or VideoItem by the path's kind; null for neither or an unreadable file.
std::shared_ptr<MediaItem> CreateMediaItem(const std::string& path, const std::string& folder);
// The file's last-write time (seconds) and size; false when it is not a readable regular file.
bool ReadFileTimeAndSize(const std::string& path, std::int64_t& time, std::int64_t& size);
