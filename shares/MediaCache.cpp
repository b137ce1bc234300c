#include "shares/MediaCache.h"

#include <list>

#include "platform/Mutex.h"
#include "shares/MediaFolder.h"
#include "shares/MediaLimits.h"

namespace {

Mutex g_mutex;
std::string g_baseDir GUARDED_BY(g_mutex);
// Most recently used first; each entry temporary, so dropping it deletes its files.
MediaFolder g_cache GUARDED_BY(g_mutex){"cache", ""};

void Touch(const std::shared_ptr<MediaItem>& item) REQUIRES(g_mutex) {
  auto& items = g_cache.Items();
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (*it == item) {
      items.erase(it);
      break;
    }
  }
  items.insert(items.begin(), item);
}

void Evict() REQUIRES(g_mutex) {
  const MediaLimits limits = GetMediaLimits();
  auto& items = g_cache.Items();
  std::int64_t bytes = 0;
  std::size_t keep = 0;
  for (; keep < items.size() && keep < limits.cacheEntries; ++keep) {
    bytes += items[keep]->GetThumbnailSize();
    if (keep > 0 && bytes > limits.cacheBytes) break;
  }
  items.resize(keep);
}

}  // namespace

void SetMediaCacheFolder(const std::string& baseDir) {
  MutexLock lock(g_mutex);
  g_baseDir = baseDir;
  g_cache.SetBaseDir(baseDir);
}

std::string GetMediaCacheLocation() {
  MutexLock lock(g_mutex);
  return g_cache.GetLocation();
}

void ClearMediaCache() {
  MutexLock lock(g_mutex);
  g_cache.Items().clear();
}

std::shared_ptr<MediaItem> GetCachedMedia(const std::string& path, int pixels) {
  std::shared_ptr<MediaItem> work;
  bool known = false;
  {
    MutexLock lock(g_mutex);
    if (std::shared_ptr<MediaItem> cached = g_cache.FindItemByPath(path)) {
      work = cached->Clone();
      known = true;
    } else {
      // Added now, so that its name is taken while its thumbnail is made.
      std::shared_ptr<MediaItem> added = g_cache.AddItem(path, false, 0);
      if (!added) return nullptr;
      added->SetTemporary(true);
      Touch(added);
      work = added->Clone();
    }
  }
  // One slow picture must not hold up the others.
  if (!work->MakeThumbnail(pixels, !known)) return nullptr;
  {
    MutexLock lock(g_mutex);
    if (std::shared_ptr<MediaItem> cached = g_cache.FindItemByPath(path)) {
      // The new entry owns the same files now; the old one must not delete them.
      cached->SetTemporary(false);
      std::shared_ptr<MediaItem> replacement = work->Clone();
      replacement->SetTemporary(true);
      for (auto& item : g_cache.Items()) {
        if (item == cached) item = replacement;
      }
      Touch(replacement);
      Evict();
    }
  }
  return work;
}
