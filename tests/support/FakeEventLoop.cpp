/*
 * Queues posted tasks under a mutex and runs them on the thread that calls RunPending. Stop
 * refuses new tasks but leaves the queued ones to run.
 */
#include "tests/support/FakeEventLoop.h"

void FakeEventLoop::Stop() {
  MutexLock lock(m_mutex);
  m_stopped = true;
}

bool FakeEventLoop::Post(Task task) {
  MutexLock lock(m_mutex);
  if (m_stopped) return false;
  m_tasks.push_back(std::move(task));
  return true;
}

platform::EventLoop::TimerId FakeEventLoop::StartTimer(std::chrono::milliseconds, std::chrono::milliseconds, Task) {
  MutexLock lock(m_mutex);
  return m_nextTimer++;
}

int FakeEventLoop::RunPending() {
  int ran = 0;
  for (;;) {
    // Each task is taken out under the lock but runs without it, so it can call Post, and this
    // loop picks up what it added.
    Task task;
    {
      MutexLock lock(m_mutex);
      if (m_tasks.empty()) return ran;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
    ++ran;
  }
}

bool FakeEventLoop::IsStopped() const {
  MutexLock lock(m_mutex);
  return m_stopped;
}

std::size_t FakeEventLoop::PendingCount() const {
  MutexLock lock(m_mutex);
  return m_tasks.size();
}
