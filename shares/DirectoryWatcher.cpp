/*
 * Keeps a WatchRecord for each watched directory and chooses how it is followed: by change events
 * where the platform can deliver them, by snapshots and rescans where it cannot. Change events go
 * through OnChange to the record's DelayedWatchHandler; a lost watch or a needed rescan is left to
 * the rescan thread. Stopping takes two steps: TakeLocked removes the record under m_mutex, then
 * FinishStop waits without that lock until the handler has had its last notification. Where
 * m_mutex and a record's mutex are both held, m_mutex is taken first.
 */
#include "shares/DirectoryWatcher.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/Logger.h"
#include "platform/Env.h"
#include "shares/DirectoryWatcherRescan.h"
#include "platform/PathJoin.h"

namespace {

}  // namespace

// Since 0 is replaced by 8, which is kMatchFileName, patterns are by default tested against the
// last part of a path.
DirectoryWatcher::DirectoryWatcher(std::shared_ptr<platform::DirectoryWatch> watch, int filterFlags,
                                   std::chrono::milliseconds rescanInterval)
    : m_watch(std::move(watch)),
      m_filterFlags(filterFlags == 0 ? kDefaultFilterFlags : filterFlags),
      m_rescanInterval(rescanInterval) {}

// Change callbacks and the rescan thread use this object, so destruction blocks until the watches
// are stopped and the thread has ended.
DirectoryWatcher::~DirectoryWatcher() { UnwatchAll(); }

int DirectoryWatcher::WatchDirectory(const std::string& requested, int notifyFilter,
                                     std::shared_ptr<WatchHandler> handler, bool subtree, const std::string* include,
                                     const std::string* exclude) {
  if (requested.empty() || notifyFilter == 0 || !handler) return kInvalidParameter;
  const std::string directory = platform::WithoutTrailingSlashes(requested);
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kBadPathName;

  DirectoryWatcher* other = handler->AttachedWatcher();
  // A handler serves one watcher at a time: its watches elsewhere are stopped before the new one
  // starts.
  if (other && other != this) other->UnwatchHandler(handler.get());
  if (!StartRescanThread()) return kNoMoreThreads;
  auto delayed = DelayedWatchHandler::Create(handler, directory, include, exclude, m_filterFlags);
  if (!delayed) return kNoMoreThreads;

  auto record = std::make_shared<WatchRecord>();
  record->delayed = delayed;
  record->directory = directory;
  record->notifyFilter = notifyFilter;
  record->subtree = subtree;
  Record replaced;
  {
    MutexLock lock(m_mutex);
    // Taken out under the same lock that covers the push below, so the list does not hold both
    // records at once; the replaced one is finished after the lock is released.
    replaced = TakeLocked(directory);
    if (m_watch->IsNetworkFileSystem(directory)) {
      MutexLock recordLock(record->mutex);
      // Changes made on other machines never reach the local change watch.
      record->rescanMode = WatchRecord::kRescanOnly;
      record->snapshot = TakeDirectorySnapshot(directory, subtree, record->stopped);
    } else if (const auto started = m_watch->Watch(directory, MakeCallback(record)); started.error != 0) {
      FallBackToRescans(record, started.error);
    } else {
      record->watchId = started.id;
    }
    m_watches.push_back(record);
  }
  if (replaced) FinishStop(replaced);
  // Comes after FinishStop, which calls Detach: when the same handler had the replaced watch,
  // Attach has to be the later call.
  handler->Attach(this);
  delayed->WatchStarted(0, directory);
  return kDone;
}

void DirectoryWatcher::FallBackToRescans(const Record& record, int error) {
  Log("SHARES:: " + record->directory + " cannot be watched for changes (" + std::strerror(error) +
      (error == ENOSPC ? ", the system's limit of watches is reached" : "") + "); it is rescanned every " +
      std::to_string(m_rescanInterval.count()) + " ms instead");
  MutexLock recordLock(record->mutex);
  record->rescanMode = WatchRecord::kNotSupported;
  record->snapshot = TakeDirectorySnapshot(record->directory, record->subtree, record->stopped);
}

platform::DirectoryWatch::Callback DirectoryWatcher::MakeCallback(const Record& record) {
  // Held weakly, so the callback does not keep a record alive after its stop; once the record is
  // gone, changes are ignored.
  std::weak_ptr<WatchRecord> weak = record;
  return [this, weak](const std::string&, platform::DirectoryChange change, const std::string& relative, int error) {
    if (auto locked = weak.lock()) OnChange(locked, change, relative, error);
  };
}

void DirectoryWatcher::OnChange(const Record& record, platform::DirectoryChange change, const std::string& relative,
                                int error) {
  using platform::DirectoryChange;
  if (record->stopped) return;
  const std::string path = WatchedPath(record->directory, relative);
  // A rename arrives as two changes. If something other than RenamedTo follows, the old name
  // counts as removed: RenamedFrom a.txt, then Modified b.txt gives FileRemoved for a.txt and
  // FileModified for b.txt.
  if (record->renamedFrom && change != DirectoryChange::RenamedTo) {
    record->delayed->FileRemoved(*record->renamedFrom);
    record->renamedFrom.reset();
  }
  const bool deeper = relative.find('/') != std::string::npos;
  // Without subtree, "b.txt" passes and "a/b.txt" is dropped; the two changes excepted here
  // concern the watch, not a single entry.
  if (!record->subtree && deeper && change != DirectoryChange::RescanNeeded && change != DirectoryChange::WatchLost) {
    return;
  }
  switch (change) {
    case DirectoryChange::Added: record->delayed->FileAdded(path); break;
    case DirectoryChange::Removed: record->delayed->FileRemoved(path); break;
    case DirectoryChange::Modified: record->delayed->FileModified(path); break;
    case DirectoryChange::RenamedFrom: record->renamedFrom = path; break;
    case DirectoryChange::RenamedTo:
      if (record->renamedFrom) {
        record->delayed->FileRenamed(*record->renamedFrom, path);
        record->renamedFrom.reset();
      } else {
        record->delayed->FileAdded(path);
      }
      break;
    case DirectoryChange::RescanNeeded:
    case DirectoryChange::WatchLost: {
      // The walk can be long: it runs on the rescan thread, not here.
      {
        MutexLock lock(record->mutex);
        if (change == DirectoryChange::WatchLost) {
          record->lostError = error;
        } else {
          record->fullRescanRequested = true;
        }
      }
      RequestRescan();
      break;
    }
  }
}

DirectoryWatcher::Record DirectoryWatcher::TakeLocked(const std::string& directory) {
  for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
    if ((*it)->directory != directory) continue;
    Record record = *it;
    m_watches.erase(it);
    // Set before the change watch ends, so that a callback arriving meanwhile returns at once from
    // OnChange.
    record->stopped = true;
    EndChangeWatchLocked(*record);
    return record;
  }
  return nullptr;
}

void DirectoryWatcher::EndChangeWatchLocked(WatchRecord& record) {
  if (record.watchId == 0) return;
  m_watch->Unwatch(record.watchId);
  record.watchId = 0;
}

// Expects a record that TakeLocked has already marked stopped. Taking and releasing its mutex
// waits out whoever holds it at that moment; Detach comes last, after the stop has been delivered.
void DirectoryWatcher::FinishStop(const Record& record, bool quiet) {
  { MutexLock waitForRescan(record->mutex); }
  if (quiet) {
    record->delayed->StopQuietly(record->directory);
  } else {
    record->delayed->WatchStopped(record->directory);
  }
  if (const auto& real = record->delayed->RealHandler()) real->Detach(this);
}

bool DirectoryWatcher::UnwatchDirectory(const std::string& directory) {
  Record record;
  {
    MutexLock lock(m_mutex);
    record = TakeLocked(platform::WithoutTrailingSlashes(directory));
  }
  if (!record) return false;
  FinishStop(record);
  return true;
}

bool DirectoryWatcher::UnwatchHandler(const WatchHandler* handler) {
  std::vector<Record> taken;
  {
    MutexLock lock(m_mutex);
    // The names are collected first, because TakeLocked erases from m_watches, which would break
    // the loop over it.
    std::vector<std::string> directories;
    for (const auto& record : m_watches) {
      if (record->delayed->RealHandler().get() == handler) directories.push_back(record->directory);
    }
    for (const auto& directory : directories) taken.push_back(TakeLocked(directory));
  }
  for (const auto& record : taken) FinishStop(record);
  return !taken.empty();
}

bool DirectoryWatcher::UnwatchAll() {
  std::vector<Record> taken;
  {
    MutexLock lock(m_mutex);
    std::vector<std::string> directories;
    for (const auto& record : m_watches) directories.push_back(record->directory);
    for (const auto& directory : directories) taken.push_back(TakeLocked(directory));
  }
  for (const auto& record : taken) FinishStop(record);
  MutexLock lock(m_rescanMutex);
  // The result tells whether the rescan thread was running, not whether there were watches.
  if (!m_rescanRunning) return false;
  m_rescanStopping = true;
  m_rescanWake.notify_all();
  lock.Wait(m_rescanWake, [this]() NO_THREAD_SAFETY_ANALYSIS { return !m_rescanRunning; });
  // Cleared so that this stop request does not carry over to a thread started later.
  m_rescanStopping = false;
  return true;
}

// RescanMode values must stay non-negative, since -1 marks a directory that is not watched.
bool DirectoryWatcher::IsWatching(const std::string& directory) const { return GetRescanMode(directory) >= 0; }

int DirectoryWatcher::GetRescanMode(const std::string& directory) const {
  const std::string wanted = platform::WithoutTrailingSlashes(directory);
  MutexLock lock(m_mutex);
  for (const auto& record : m_watches) {
    if (record->directory != wanted) continue;
    MutexLock recordLock(record->mutex);
    return record->rescanMode;
  }
  return -1;
}
