/*
 * Records which watcher a handler serves and counts its watches: attaching the same watcher again
 * raises the count, and the last matching detach clears the pointer.
 */
#include "shares/WatchHandler.h"

void WatchHandler::Attach(DirectoryWatcher* watcher) {
  MutexLock lock(m_attachMutex);
  if (m_watcher != watcher) {
    m_watcher = watcher;
    m_watchCount = 1;
  } else {
    ++m_watchCount;
  }
}

void WatchHandler::Detach(DirectoryWatcher* watcher) {
  MutexLock lock(m_attachMutex);
  if (m_watcher != watcher) return;
  if (--m_watchCount <= 0) {
    m_watchCount = 0;
    m_watcher = nullptr;
  }
}

DirectoryWatcher* WatchHandler::AttachedWatcher() const {
  MutexLock lock(m_attachMutex);
  return m_watcher;
}
