#pragma once
// Runs one call on a thread of its own, so that a test can tell whether the
// call blocks (on a lock that the test's thread holds, say) without hanging
// itself: the test waits a bounded time and goes on either way; the
// destructor joins, so keep the probe alive until the test has let go.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ProbeThread {
 public:
  explicit ProbeThread(std::function<void()> call);
  ~ProbeThread();
  ProbeThread(const ProbeThread&) = delete;
  ProbeThread& operator=(const ProbeThread&) = delete;

  // True when the call has returned within the limit. A call that does not
  // block returns at once, so the limit is only ever spent on a failure.
  bool FinishesWithin(std::chrono::milliseconds limit);

 private:
  std::mutex m_mutex;
  std::condition_variable m_finished;
  bool m_done = false;
  std::thread m_thread;
};
