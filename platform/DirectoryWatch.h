#pragma once
// Change notification for a folder and its subtree: inotify with one watch
// per directory, a poll thread and an eventfd to wake it. A lost event queue
// and a deleted or moved root ask for a rescan; network file systems and
// folders that cannot be watched are rescanned periodically instead.
#include <functional>
#include <string>

namespace platform {

enum class DirectoryChange { Added, Removed, Modified, RenamedFrom, RenamedTo, RescanNeeded };

class DirectoryWatch {
 public:
  // Called on the watcher's own thread with the root and a path relative to it.
  using Callback = std::function<void(const std::string& root, DirectoryChange change, const std::string& relativePath)>;
  virtual ~DirectoryWatch() = default;
  // False when the folder cannot be watched; the caller then falls back to periodic rescans.
  virtual bool Watch(const std::string& root, Callback callback) = 0;
  virtual void Unwatch(const std::string& root) = 0;
  virtual bool IsNetworkFileSystem(const std::string& path) const = 0;
  virtual void Shutdown() = 0;
};

}  // namespace platform
