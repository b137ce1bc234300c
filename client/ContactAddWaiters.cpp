/*
 * Pairs threads that wait for a verdict with the thread that delivers it by user id. Begin files
 * an entry under a fresh id, Answer fills in that user's open entries, and Wait collects the
 * verdict and erases the entry. Nothing else erases one, so each Begin needs its Wait.
 */
#include "client/ContactAddWaiters.h"

ContactAddWaiters::AddId ContactAddWaiters::Begin(const std::string& userId) {
  MutexLock lock(m_mutex);
  const AddId id = m_nextId++;
  m_adds[id] = Add{userId, kNoVerdict};
  return id;
}

int ContactAddWaiters::Wait(AddId add, std::chrono::milliseconds limit) {
  MutexLock lock(m_mutex);
  const auto found = m_adds.find(add);
  if (found == m_adds.end()) return kNoVerdict;
  // The map's nodes stay where they are while others come and go.
  const Add& waiting = found->second;
  // The adds share one condition variable, so a wake-up may be meant for another one. The
  // predicate is also tested before sleeping, so a verdict that came before Wait is returned at
  // once.
  lock.WaitFor(m_answered, limit, [&]() NO_THREAD_SAFETY_ANALYSIS { return waiting.verdict != kNoVerdict; });
  const int verdict = waiting.verdict;
  m_adds.erase(found);
  return verdict;
}

bool ContactAddWaiters::Answer(const std::string& userId, std::int32_t valid) {
  bool waited = false;
  {
    MutexLock lock(m_mutex);
    for (auto& [id, add] : m_adds) {
      if (add.userId != userId || add.verdict != kNoVerdict) continue;
      add.verdict = valid == 1 ? 1 : 0;
      waited = true;
    }
  }
  if (waited) m_answered.notify_all();
  return waited;
}
