#include "base/ThreadGate.h"

namespace Halcor {

void ThreadGate::Open() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_open) return;
    m_open = true;
    ++m_openings;
  }
  m_opened.notify_all();
}

void ThreadGate::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_open = false;
}

bool ThreadGate::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open;
}

void ThreadGate::WaitOpen() const {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_opened.wait(lock, [this] { return m_open; });
}

unsigned long long ThreadGate::Openings() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_openings;
}

void ThreadGate::WaitOpenedSince(unsigned long long openings) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_opened.wait(lock, [&] { return m_open || m_openings != openings; });
}

}  // namespace Halcor
