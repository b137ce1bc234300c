#pragma once
// The process-wide cache of media items made for friends' requests (photos
// and video frames that are not in an album). Its files live in the "cache"
// folder under the base folder that the controller sets at start-up; until
// then the cache has no location and makes nothing.
#include <string>

void SetMediaCacheFolder(const std::string& baseDir);
// The cache's own folder (base + "/cache"), "" while no base is set.
std::string GetMediaCacheLocation();
