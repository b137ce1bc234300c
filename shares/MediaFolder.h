#pragma once
// The items of one album (or of the media cache) in album order, and where
// their generated files go. A copy shares the item objects.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shares/MediaItem.h"

class MediaFolder {
 public:
  // The location is baseDir/name, only when the name is one safe path
  // component that stays below baseDir; otherwise the folder has none and
  // adds nothing.
  MediaFolder(std::string name, const std::string& baseDir);

  const std::string& GetName() const { return m_name; }
  const std::string& GetDescription() const { return m_description; }
  const std::string& GetLocation() const { return m_location; }
  // Also sets the modification time to now.
  void SetDescription(const std::string& description);
  std::int64_t GetModifiedTime() const { return m_modifiedTime; }
  std::int64_t SetModifiedTime(std::int64_t time);
  void SetBaseDir(const std::string& baseDir);

  std::shared_ptr<MediaItem> FindItemByName(const std::string& name) const;
  // By the source path (exact).
  std::shared_ptr<MediaItem> FindItemByPath(const std::string& path) const;
  // The item for the file, named uniquely in the folder with leading "_";
  // null when the folder has no location or the file is no readable photo
  // or clip. The thumbnail's outcome does not decide.
  std::shared_ptr<MediaItem> AddItem(const std::string& path, bool makeThumbnail, int pixels);
  bool RemoveItem(const std::string& name);
  // Cleans up every item and removes the location when it is empty; the items stay listed.
  void DeleteAll();

  std::vector<std::shared_ptr<MediaItem>>& Items() { return m_items; }
  const std::vector<std::shared_ptr<MediaItem>>& Items() const { return m_items; }

 private:
  std::vector<std::shared_ptr<MediaItem>> m_items;
  std::string m_name;
  std::string m_description;
  std::string m_location;
  std::int64_t m_modifiedTime = 0;
};
