#pragma once
// One watched directory of a DirectoryWatcher.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/DirectoryWatch.h"
#include "platform/Mutex.h"
#include "shares/DelayedWatchHandler.h"

struct WatchRecord {
  enum RescanMode { kNormal = 0, kRescanOnly = 1, kNotSupported = 2 };

  // What a rescan compares: nanosecond times, so two changes within one
  // second are told apart, and the inode, so a replaced file is.
  struct EntryState {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    bool isDirectory = false;
    bool operator==(const EntryState&) const = default;
  };
  struct Snapshot {
    std::map<std::string, EntryState> entries;  // relative path, "" for the directory itself
    std::set<std::string> unreadable;           // directories below it that could not be listed
  };

  std::shared_ptr<DelayedWatchHandler> delayed;
  std::string directory;
  int notifyFilter = 0;
  bool subtree = true;
  std::atomic<bool> stopped{false};
  // The change watch, 0 while there is none; read and written only under
  // the watcher lock. Ended by its id, never by the directory, which
  // another watcher may watch as well.
  platform::DirectoryWatch::WatchId watchId = 0;

  Mutex mutex;  // rescans and the state below
  int rescanMode GUARDED_BY(mutex) = kNormal;
  bool missing GUARDED_BY(mutex) = false;
  bool rearm GUARDED_BY(mutex) = false;  // the change watch was lost with its root: watch again when back
  Snapshot snapshot GUARDED_BY(mutex);
  // Set on the poll thread, taken by the rescan thread.
  bool fullRescanRequested GUARDED_BY(mutex) = false;
  std::optional<int> lostError GUARDED_BY(mutex);

  // Only on the poll thread: the first half of a rename.
  std::optional<std::string> renamedFrom;
};
