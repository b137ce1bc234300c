#pragma once
// One watcher notification on its way to the delivery thread, with copies of
// its paths.
#include <cstdint>
#include <memory>
#include <string>

class DelayedWatchHandler;

struct WatchNotification {
  enum Type {
    kFileAdded = 1,
    kFileRemoved = 2,
    kFileModified = 3,
    kFileRenamed = 4,
    kFolderRescanned = 5,
    kReadFailed = 6,
    kWatchStarted = 7,
    kWatchStopped = 8,
  };

  std::shared_ptr<DelayedWatchHandler> handler;
  int type = kFileAdded;
  std::string path;
  std::string newPath;  // renames only
  int error = 0;
  bool quiet = false;  // a stop that the handler is not told of
  std::uint64_t sequence = 0;  // set by the delivery thread
};
