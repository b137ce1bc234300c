#pragma once
// A GUI loop that a test turns by hand: posted tasks wait until RunPending,
// which runs them (and what they post) on the calling thread. Timers are
// kept but never fire.
#include <deque>
#include <exception>
#include <functional>

#include "platform/Mutex.h"
#include "platform/EventLoop.h"

class FakeEventLoop final : public platform::EventLoop {
 public:
  void Run() override { RunPending(); }
  void Stop() override;
  bool Post(Task task) override;
  TimerId StartTimer(std::chrono::milliseconds delay, std::chrono::milliseconds period, Task task) override;
  void StopTimer(TimerId id) override {}
  bool IsLoopThread() const override { return true; }

  // Runs tasks until none is left; returns how many ran. A task that throws
  // ends the test's run with that exception.
  int RunPending();
  bool IsStopped() const;
  std::size_t PendingCount() const;

 private:
  mutable Mutex m_mutex;
  std::deque<Task> m_tasks GUARDED_BY(m_mutex);
  bool m_stopped GUARDED_BY(m_mutex) = false;
  TimerId m_nextTimer GUARDED_BY(m_mutex) = 1;
};
