#pragma once
// The receiver of directory-watcher notifications. Handlers run on the one
// delivery thread, never on a watcher's own threads. Paths are full local
// paths. A handler is held by shared pointer; every watch that uses it holds
// it too, so it outlives the deliveries made to it.
#include <string>

#include "platform/Mutex.h"

class DirectoryWatcher;

class WatchHandler {
 public:
  WatchHandler() = default;
  virtual ~WatchHandler() = default;
  WatchHandler(const WatchHandler&) = delete;
  WatchHandler& operator=(const WatchHandler&) = delete;

  virtual void FileAdded(const std::string& /*path*/) {}
  virtual void FileRemoved(const std::string& /*path*/) {}
  virtual void FileRenamed(const std::string& /*oldPath*/, const std::string& /*newPath*/) {}
  virtual void FileModified(const std::string& /*path*/) {}
  virtual void ReadFailed(int /*error*/, const std::string& /*directory*/) {}
  virtual void WatchStarted(int /*error*/, const std::string& /*directory*/) {}
  virtual void WatchStopped(const std::string& /*directory*/) {}
  // type is a WatchNotification type (1-5); newPath is set for renames.
  virtual bool AcceptNotification(int /*type*/, const std::string& /*path*/, const std::string& /*newPath*/) {
    return true;
  }
  virtual void FolderRescanned(const std::string& /*directory*/) {}

  // A handler serves one watcher at a time; the watcher counts its watches.
  void Attach(DirectoryWatcher* watcher) EXCLUDES(m_attachMutex);
  void Detach(DirectoryWatcher* watcher) EXCLUDES(m_attachMutex);
  DirectoryWatcher* AttachedWatcher() const EXCLUDES(m_attachMutex);

 private:
  mutable Mutex m_attachMutex;
  DirectoryWatcher* m_watcher GUARDED_BY(m_attachMutex) = nullptr;
  int m_watchCount GUARDED_BY(m_attachMutex) = 0;
};
