#include "shares/MediaCache.h"

#include "base/Mutex.h"

namespace {

Mutex g_mutex;
std::string g_baseDir GUARDED_BY(g_mutex);

}  // namespace

void SetMediaCacheFolder(const std::string& baseDir) {
  MutexLock lock(g_mutex);
  g_baseDir = baseDir;
}

std::string GetMediaCacheLocation() {
  MutexLock lock(g_mutex);
  return g_baseDir.empty() ? std::string() : g_baseDir + "/cache";
}
