// The watcher's rescan thread: periodic rescans of the trees that are not
// watched for changes, full rescans after lost events, and the watches lost
// with their root or to the watch limit.
#include <cerrno>
#include <cstring>

#include "base/Logger.h"
#include "platform/Env.h"
#include "shares/DirectoryWatcher.h"
#include "shares/DirectoryWatcherRescan.h"

// The flag is set before the start and taken back if it fails. The mutex is held throughout, so
// two callers cannot both start a thread, and RescanLoop cannot clear the flag in between.
bool DirectoryWatcher::StartRescanThread() {
  MutexLock lock(m_rescanMutex);
  if (m_rescanRunning) return true;
  m_rescanRunning = true;
  std::string reason;
  if (!platform::GetEnv().StartThread([this] { RescanLoop(); }, &reason)) {
    m_rescanRunning = false;
    Log("SHARES:: The watcher's rescan thread could not be started: " + reason);
    return false;
  }
  return true;
}

// The flag outlasts the notification: a request made while the loop is busy with a pass is found
// at its next wait. Several requests before that wait lead to one pass.
void DirectoryWatcher::RequestRescan() {
  MutexLock lock(m_rescanMutex);
  m_rescanRequested = true;
  m_rescanWake.notify_all();
}

void DirectoryWatcher::RescanLoop() {
  auto next = platform::GetEnv().SteadyNow() + m_rescanInterval;
  for (;;) {
    {
      MutexLock lock(m_rescanMutex);
      lock.WaitFor(m_rescanWake, next - platform::GetEnv().SteadyNow(),
                   [this]() NO_THREAD_SAFETY_ANALYSIS { return m_rescanStopping || m_rescanRequested; });
      if (m_rescanStopping) break;
      // Cleared before the pass, so a request that arrives during it causes another one.
      m_rescanRequested = false;
    }
    const auto now = platform::GetEnv().SteadyNow();
    const bool periodic = now >= next;
    // Counted from now and not from the missed time: with an interval of 500, a pass due at 1000
    // but reached at 1300 puts the next at 1800, so delays do not pile up passes.
    if (periodic) next = now + m_rescanInterval;
    // The pass works on a copy of the list, so m_mutex is not held while whole trees are read.
    std::vector<Record> records;
    {
      MutexLock lock(m_mutex);
      records = m_watches;
    }
    for (const auto& record : records) ServiceRecord(record, periodic);
  }
  MutexLock lock(m_rescanMutex);
  m_rescanRunning = false;
  m_rescanWake.notify_all();
}

// Handles one matter per record and pass: a lost watch first, then a requested full rescan, then
// the periodic comparison. The findings are collected under the record's mutex; what needs m_mutex
// waits until that is released.
void DirectoryWatcher::ServiceRecord(const Record& record, bool periodic) {
  std::vector<std::string> report;
  bool rearm = false;
  std::optional<int> readFailure;
  {
    MutexLock lock(record->mutex);
    if (record->stopped) return;
    if (record->lostError) {
      const int error = *record->lostError;
      record->lostError.reset();
      if (error == ENOENT) {
        // The root was deleted or moved away: report it, and watch it
        // again once it is back.
        record->rescanMode = WatchRecord::kNotSupported;
        record->rearm = true;
        record->snapshot = TakeDirectorySnapshot(record->directory, record->subtree, record->stopped);
        record->missing = !record->snapshot.entries.count("");
        report.push_back("");
      } else if (error == ENOSPC) {
        Log("SHARES:: " + record->directory +
            " cannot be watched in full: the system's limit of watches is reached; it is rescanned every " +
            std::to_string(m_rescanInterval.count()) + " ms instead");
        record->rescanMode = WatchRecord::kNotSupported;
        record->snapshot = TakeDirectorySnapshot(record->directory, record->subtree, record->stopped);
        // Changes may have gone unseen before the watch was lost, so every folder is reported, and
        // the new snapshot is the base for later comparisons.
        report = AllDirectories(record->snapshot);
      } else {
        readFailure = error;
      }
    } else if (record->fullRescanRequested) {
      record->fullRescanRequested = false;
      // This snapshot only supplies the folder list. The record's own stays as it is, so a later
      // periodic comparison still starts from the old one.
      report = AllDirectories(TakeDirectorySnapshot(record->directory, record->subtree, record->stopped));
    } else if (periodic && record->rescanMode != WatchRecord::kNormal) {
      auto now = TakeDirectorySnapshot(record->directory, record->subtree, record->stopped);
      // A stopped walk returns a partial tree, whose gaps would look like removed entries.
      if (record->stopped) return;
      const bool present = now.entries.count("") != 0;
      // Equal values mean the root has just changed sides: present with missing set is a return,
      // absent with missing clear is a disappearance. A root that is still gone is not reported
      // again.
      if (present == record->missing) {
        record->missing = !present;
        report.push_back("");
        rearm = present && record->rearm;
      } else if (present) {
        report = ChangedDirectories(record->snapshot, now);
      }
      record->snapshot = std::move(now);
    }
    if (record->stopped) return;
    for (const auto& relative : report) record->delayed->FolderRescanned(WatchedPath(record->directory, relative));
  }
  // Both calls lock m_mutex, and Rearm takes the record's mutex inside it. Calling them with the
  // record's mutex held would reverse that order and could deadlock.
  if (readFailure) RemoveAfterReadFailure(record, *readFailure);
  if (rearm) Rearm(record);
}

void DirectoryWatcher::Rearm(const Record& record) {
  MutexLock lock(m_mutex);
  if (record->stopped) return;
  // The lost watch still holds its id, with no directory left in it.
  EndChangeWatchLocked(*record);
  const auto started = m_watch->Watch(record->directory, MakeCallback(record));
  if (started.error == 0) record->watchId = started.id;
  MutexLock recordLock(record->mutex);
  if (started.error == 0) {
    record->rescanMode = WatchRecord::kNormal;
    record->rearm = false;
    // A record in kNormal mode skips the periodic comparison, so its snapshot is dropped. If the
    // watch fails, the record stays in its rescan mode.
    record->snapshot = {};
  }
}

void DirectoryWatcher::RemoveAfterReadFailure(const Record& record, int error) {
  {
    MutexLock lock(m_mutex);
    bool listed = false;
    // Compares the record itself, not its path, so a newer watch on the same directory is not
    // taken out by an old record's failure.
    for (const auto& watched : m_watches) listed = listed || watched == record;
    if (!listed) return;
    TakeLocked(record->directory);
  }
  // Out of the list before the handler hears of it, and without the watcher
  // lock, so the handler may watch the directory again at once.
  Log("SHARES:: Reading the changes of " + record->directory + " failed: " + std::strerror(error));
  record->delayed->ReadFailed(error, record->directory);
  FinishStop(record, true);
}
