/*
 * Blocks threads on a condition variable until a flag is set. Each change from closed to open is
 * also counted, so a waiter that took the count beforehand notices an opening even when the gate
 * has closed again.
 */
#include "base/ThreadGate.h"

namespace Halcor {

void ThreadGate::Open() {
  {
    MutexLock lock(m_mutex);
    if (m_open) return;
    m_open = true;
    ++m_openings;
  }
  m_opened.NotifyAll();
}

void ThreadGate::Close() {
  MutexLock lock(m_mutex);
  m_open = false;
}

bool ThreadGate::IsOpen() const {
  MutexLock lock(m_mutex);
  return m_open;
}

void ThreadGate::WaitOpen() const {
  MutexLock lock(m_mutex);
  while (!m_open) m_opened.Wait(m_mutex);
}

bool ThreadGate::WaitOpenUntil(std::chrono::steady_clock::time_point deadline) const {
  MutexLock lock(m_mutex);
  while (!m_open) {
    // The flag is read again after a time-out, so a gate opened right at the deadline still counts
    // as open.
    if (!m_opened.WaitUntil(m_mutex, deadline) && !m_open) return false;
  }
  return true;
}

unsigned long long ThreadGate::Openings() const {
  MutexLock lock(m_mutex);
  return m_openings;
}

void ThreadGate::WaitOpenedSince(unsigned long long openings) const {
  MutexLock lock(m_mutex);
  while (!m_open && m_openings == openings) m_opened.Wait(m_mutex);
}

}  // namespace Halcor
