#include "client/HttpAddressWaiters.h"

HttpAddressWaiters::WaitId HttpAddressWaiters::Begin(const std::string& key) {
  MutexLock lock(m_mutex);
  const WaitId id = m_nextId++;
  m_waits[id] = Waiting{key, std::nullopt};
  return id;
}

std::string HttpAddressWaiters::Wait(WaitId wait, std::chrono::milliseconds limit) {
  MutexLock lock(m_mutex);
  const auto found = m_waits.find(wait);
  if (found == m_waits.end()) return "";
  // The map's nodes stay where they are while others come and go.
  const Waiting& waiting = found->second;
  lock.WaitFor(m_answered, limit, [&]() NO_THREAD_SAFETY_ANALYSIS { return waiting.answer.has_value(); });
  std::string answer = waiting.answer.value_or("");
  m_waits.erase(found);
  return answer;
}

void HttpAddressWaiters::Cancel(WaitId wait) {
  MutexLock lock(m_mutex);
  m_waits.erase(wait);
}

bool HttpAddressWaiters::Answer(const std::string& key, const std::string& answer) {
  {
    MutexLock lock(m_mutex);
    // Ids grow with time: the first match is the oldest wait.
    auto it = m_waits.begin();
    while (it != m_waits.end() && (it->second.key != key || it->second.answer)) ++it;
    if (it == m_waits.end()) return false;
    it->second.answer = answer;
  }
  m_answered.notify_all();
  return true;
}
