/*
 * Turns each WatchHandler callback into a Seen entry in one list under a mutex, so that
 * notifications arriving on one thread can be checked from another. The callbacks go through
 * Record, which appends and wakes the waiters, and WaitUntil tests its condition again on the
 * whole list. Entries are never removed, so a wait can be satisfied by a notification that came
 * before it began.
 */
#pragma once
// A watch handler that records what reaches it and lets a test wait, with a
// bound, for a notification.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shares/WatchHandler.h"
#include "shares/WatchNotification.h"

class RecordingWatchHandler : public WatchHandler {
 public:
  // Equality covers all four fields, so a wanted entry must also name the error; newPath is filled
  // only for renames, and error only by ReadFailed and WatchStarted.
  struct Seen {
    int type;
    std::string path;
    std::string newPath;
    int error = 0;
    bool operator==(const Seen&) const = default;
  };

  void FileAdded(const std::string& path) override { Record({WatchNotification::kFileAdded, path, {}}); }
  void FileRemoved(const std::string& path) override { Record({WatchNotification::kFileRemoved, path, {}}); }
  void FileModified(const std::string& path) override { Record({WatchNotification::kFileModified, path, {}}); }
  void FileRenamed(const std::string& from, const std::string& to) override {
    Record({WatchNotification::kFileRenamed, from, to});
  }
  void FolderRescanned(const std::string& path) override { Record({WatchNotification::kFolderRescanned, path, {}}); }
  void ReadFailed(int error, const std::string& path) override {
    Record({WatchNotification::kReadFailed, path, {}, error});
    // Record has released the mutex by now, so the action may call All or WaitFor. A waiter can
    // wake before the action has finished.
    if (m_onReadFailed) m_onReadFailed(path);
  }
  void WatchStarted(int error, const std::string& path) override {
    Record({WatchNotification::kWatchStarted, path, {}, error});
  }
  void WatchStopped(const std::string& path) override { Record({WatchNotification::kWatchStopped, path, {}}); }

  // Runs on the delivery thread inside ReadFailed; set before watching.
  void OnReadFailed(std::function<void(const std::string&)> action) { m_onReadFailed = std::move(action); }

  std::vector<Seen> All() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  // Waits until the notifications seen so far satisfy done.
  bool WaitUntil(const std::function<bool(const std::vector<Seen>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // done runs with m_mutex held, so it must not call All or another method that locks. It is
    // tested once before any waiting, and the result is false if it still fails at the limit.
    return m_changed.wait_for(lock, limit, [&] { return done(m_seen); });
  }
  bool WaitFor(const Seen& wanted, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return WaitUntil([&](const std::vector<Seen>& seen) { return Contains(seen, wanted); }, limit);
  }
  static bool Contains(const std::vector<Seen>& seen, const Seen& wanted) {
    for (const auto& one : seen) {
      if (one == wanted) return true;
    }
    return false;
  }

 private:
  void Record(Seen seen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(std::move(seen));
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Seen> m_seen;
  // Read without the mutex, so it must not be changed once notifications can arrive.
  std::function<void(const std::string&)> m_onReadFailed;
};
