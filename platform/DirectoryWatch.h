#pragma once
// Change notification for a folder and its subtree: inotify with one watch
// per directory, a poll thread and an eventfd to wake it. A lost event queue
// asks for a rescan; a deleted or moved root, or a tree that cannot be
// watched in full, ends the watch and the caller rescans periodically
// instead; network file systems are rescanned periodically from the start.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class DirectoryChange {
  Added,
  Removed,
  Modified,  // written and closed: the file is complete
  // A rename inside the tree: RenamedFrom with the old path is followed at
  // once, on the same thread, by RenamedTo with the new one.
  RenamedFrom,
  RenamedTo,
  RescanNeeded,  // events were lost; the tree is still watched
  WatchLost,     // the tree is no longer watched (see the error argument)
};

class DirectoryWatch {
 public:
  // Called on the watcher's own thread with the root and a path relative to
  // it ("" for the root itself). error is 0, except for WatchLost: ENOENT
  // when the root was deleted or moved away, ENOSPC when the system's watch
  // limit was reached, another errno when the events could not be read.
  using Callback =
      std::function<void(const std::string& root, DirectoryChange change, const std::string& relativePath, int error)>;
  // One watch; 0 is none.
  using WatchId = std::uint64_t;
  struct Started {
    int error = 0;  // 0 when the folder and its subtree are watched, else the errno that refused it
    WatchId id = 0;
  };
  virtual ~DirectoryWatch() = default;
  // On an error the caller falls back to periodic rescans. Every watch is one
  // of its own, also of a folder that another watch (another watcher's, say
  // the download folder's when it is shared as well) has already: each gets
  // every change of its tree, and ending one leaves the others.
  virtual Started Watch(const std::string& root, Callback callback) = 0;
  // Returns once no callback of that watch runs or will run (a callback may
  // call it for its own watch). An id that is not watched is ignored.
  virtual void Unwatch(WatchId id) = 0;
  virtual bool IsNetworkFileSystem(const std::string& path) const = 0;
  // Ends every watch and the thread; callbacks have returned when it does.
  virtual void Shutdown() = 0;
};

}  // namespace platform
