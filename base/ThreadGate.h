#pragma once
// A two-state gate without an owner: one thread may close it and another open
// it, which a mutex does not allow. Waiting never changes its state.
#include <condition_variable>
#include <mutex>

namespace Halcor {

class ThreadGate {
 public:
  explicit ThreadGate(bool open) : m_open(open) {}
  ThreadGate(const ThreadGate&) = delete;
  ThreadGate& operator=(const ThreadGate&) = delete;

  void Open();
  void Close();
  bool IsOpen() const;
  // Blocks until the gate is open; no time-out.
  void WaitOpen() const;
  // Counts the openings of a closed gate.
  unsigned long long Openings() const;
  // Blocks until the gate is open or has been opened since Openings() gave
  // `openings`, so an opening that is closed again at once is not missed.
  void WaitOpenedSince(unsigned long long openings) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_opened;
  bool m_open;
  unsigned long long m_openings = 0;
};

}  // namespace Halcor
