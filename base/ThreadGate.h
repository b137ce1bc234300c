#pragma once
// A two-state gate without an owner: one thread may close it and another open
// it, which a mutex does not allow. Waiting never changes its state.
#include <chrono>

#include "platform/Mutex.h"

namespace Halcor {

class ThreadGate {
 public:
  explicit ThreadGate(bool open) : m_open(open) {}
  ThreadGate(const ThreadGate&) = delete;
  ThreadGate& operator=(const ThreadGate&) = delete;

  void Open() EXCLUDES(m_mutex);
  void Close() EXCLUDES(m_mutex);
  bool IsOpen() const EXCLUDES(m_mutex);
  // Blocks until the gate is open; no time-out.
  void WaitOpen() const EXCLUDES(m_mutex);
  // Blocks until the gate is open or the deadline has passed; true when open.
  bool WaitOpenUntil(std::chrono::steady_clock::time_point deadline) const EXCLUDES(m_mutex);
  // Counts the openings of a closed gate.
  unsigned long long Openings() const EXCLUDES(m_mutex);
  // Blocks until the gate is open or has been opened since Openings() gave
  // `openings`, so an opening that is closed again at once is not missed.
  void WaitOpenedSince(unsigned long long openings) const EXCLUDES(m_mutex);

 private:
  mutable Mutex m_mutex;
  mutable ConditionVariable m_opened;
  bool m_open GUARDED_BY(m_mutex);
  unsigned long long m_openings GUARDED_BY(m_mutex) = 0;
};

}  // namespace Halcor
