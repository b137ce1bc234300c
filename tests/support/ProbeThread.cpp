#include "tests/support/ProbeThread.h"

#include <utility>

ProbeThread::ProbeThread(std::function<void()> call)
    : m_thread([this, call = std::move(call)] {
        call();
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_done = true;
        }
        m_finished.notify_all();
      }) {}

ProbeThread::~ProbeThread() { m_thread.join(); }

bool ProbeThread::FinishesWithin(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_finished.wait_for(lock, limit, [this] { return m_done; });
}
