#pragma once
// Watches directory trees and hands their changes to a WatchHandler on the
// delivery thread. Change events come from the platform's directory watch;
// trees it cannot watch (network file systems, the watch limit, a root that
// went away) are rescanned periodically by the watcher's rescan thread, and
// each directory that changed is reported for a rescan of its contents.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/DirectoryWatch.h"
#include "shares/WatchHandler.h"
#include "shares/WatchRecord.h"

class DirectoryWatcher {
 public:
  enum Result { kDone = 0, kInvalidParameter = 87, kBadPathName = 161, kNoMoreThreads = 164 };
  // Bits of WatchDirectory's notifyFilter, the kinds of change a caller
  // watches for, with the values of the system's change-notification filter.
  enum NotifyFilter { kNotifyFileName = 0x1, kNotifyDirectoryName = 0x2, kNotifySize = 0x8 };
  static constexpr int kDefaultFilterFlags = 8;

  // filterFlags 0 means kDefaultFilterFlags (DelayedWatchHandler's flags).
  DirectoryWatcher(std::shared_ptr<platform::DirectoryWatch> watch, int filterFlags = 0,
                   std::chrono::milliseconds rescanInterval = std::chrono::seconds(60));
  virtual ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Replaces an earlier watch of the same directory. A directory that cannot
  // be watched for changes is rescanned periodically and still counts as
  // watched.
  int WatchDirectory(const std::string& directory, int notifyFilter, std::shared_ptr<WatchHandler> handler,
                     bool subtree, const std::string* include = nullptr, const std::string* exclude = nullptr)
      EXCLUDES(m_mutex);
  // Each returns once the stopped watches are no longer touched by any
  // thread: their handler has had its watch-stopped notification and gets
  // nothing after it.
  bool UnwatchDirectory(const std::string& directory) EXCLUDES(m_mutex);
  bool UnwatchHandler(const WatchHandler* handler) EXCLUDES(m_mutex);
  bool UnwatchAll() EXCLUDES(m_mutex);
  bool IsWatching(const std::string& directory) const EXCLUDES(m_mutex);
  // The watch's WatchRecord::RescanMode; -1 when the directory is not watched.
  int GetRescanMode(const std::string& directory) const EXCLUDES(m_mutex);

 private:
  using Record = std::shared_ptr<WatchRecord>;

  platform::DirectoryWatch::Callback MakeCallback(const Record& record);
  void OnChange(const Record& record, platform::DirectoryChange change, const std::string& relative, int error);
  // Takes the record out of the list and ends its change watch.
  Record TakeLocked(const std::string& directory) REQUIRES(m_mutex);
  void EndChangeWatchLocked(WatchRecord& record) REQUIRES(m_mutex);
  // Waits out the rescan thread and the delivery of the watch-stopped
  // notification; without the watcher lock, so a handler may watch again.
  void FinishStop(const Record& record, bool quiet = false) EXCLUDES(m_mutex);
  void FallBackToRescans(const Record& record, int error) REQUIRES(m_mutex);

  bool StartRescanThread() EXCLUDES(m_rescanMutex);
  void RequestRescan() EXCLUDES(m_rescanMutex);
  void RescanLoop() EXCLUDES(m_rescanMutex, m_mutex);
  void ServiceRecord(const Record& record, bool periodic) EXCLUDES(m_mutex);
  void Rearm(const Record& record) EXCLUDES(m_mutex);
  void RemoveAfterReadFailure(const Record& record, int error) EXCLUDES(m_mutex);

  const std::shared_ptr<platform::DirectoryWatch> m_watch;
  const int m_filterFlags;
  const std::chrono::milliseconds m_rescanInterval;

  mutable Mutex m_mutex;  // the watcher lock: the list of watches
  std::vector<Record> m_watches GUARDED_BY(m_mutex);

  Mutex m_rescanMutex;
  std::condition_variable m_rescanWake;
  bool m_rescanRunning GUARDED_BY(m_rescanMutex) = false;
  bool m_rescanStopping GUARDED_BY(m_rescanMutex) = false;
  bool m_rescanRequested GUARDED_BY(m_rescanMutex) = false;
};
