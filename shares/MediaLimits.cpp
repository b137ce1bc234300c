/*
 * Keeps the process-wide limits behind one mutex; readers get a copy that later changes cannot
 * alter.
 */
#include "shares/MediaLimits.h"

#include "platform/Mutex.h"

namespace {
Mutex g_limitsMutex;
MediaLimits g_limits GUARDED_BY(g_limitsMutex);
}  // namespace

void SetMediaLimits(const MediaLimits& limits) {
  MutexLock lock(g_limitsMutex);
  g_limits = limits;
}

MediaLimits GetMediaLimits() {
  MutexLock lock(g_limitsMutex);
  return g_limits;
}
