#pragma once
// The progress of one long database job (a file being hashed, a scan), shown
// by the status page. One worker changes it while page handlers read it from
// other threads, so every operation runs under the tracker's own lock.
#include <cstdint>
#include <string>

#include "platform/Mutex.h"

class ProgressTracker {
 public:
  // One consistent moment of the four fields.
  struct Snapshot {
    std::string name;
    std::string current;
    std::int64_t total = 0;
    std::int64_t done = 0;
  };

  explicit ProgressTracker(std::string name);
  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;

  // New job: item and total replace the old ones, done starts again at 0.
  void Start(const std::string& item, std::int64_t total);
  void SetName(const std::string& name);
  void SetCurrent(const std::string& item);
  // Never goes above total.
  void Advance(std::int64_t steps);
  // Takes back steps counted for work that was not done; never below 0.
  void ReduceDone(std::int64_t steps);

  Snapshot Read() const;
  std::string GetName() const;

 private:
  mutable Mutex m_lock;
  std::string m_strName GUARDED_BY(m_lock);
  std::string m_strCurrent GUARDED_BY(m_lock);
  std::int64_t m_nTotal GUARDED_BY(m_lock) = 0;
  std::int64_t m_nDone GUARDED_BY(m_lock) = 0;
};
