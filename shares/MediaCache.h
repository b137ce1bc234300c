#pragma once
// The process-wide cache of media items made for friends' requests (photos
// and video frames that are not in an album). Its files live in the "cache"
// folder under the base folder that the controller sets at start-up; until
// then the cache has no location and makes nothing. It keeps at most
// MediaLimits' entries and thumbnail bytes, dropping the least recently
// used (whose files go with them); thumbnails are made outside its lock.
#include <memory>
#include <string>

#include "shares/MediaItem.h"

void SetMediaCacheFolder(const std::string& baseDir);
// The cache's own folder (base + "/cache"), "" while no base is set.
std::string GetMediaCacheLocation();
// A clone of the cached item for the file with its thumbnail made for
// pixels; null when the file is no readable photo or clip or there is no
// cache folder.
std::shared_ptr<MediaItem> GetCachedMedia(const std::string& path, int pixels);
// Drops every cached item, deleting their files.
void ClearMediaCache();
