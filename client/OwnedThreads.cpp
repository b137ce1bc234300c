/*
 * Keeps a stop and a wait callable for each thread and runs them on a copy of the list, so that a
 * slow wait does not hold the lock.
 */
#include "client/OwnedThreads.h"

#include <algorithm>

void OwnedThreads::AddEntry(Entry entry) {
  bool stop = false;
  {
    MutexLock lock(m_mutex);
    std::erase_if(m_entries, [](const Entry& e) { return e.Ended(); });
    // Read under the lock that covers the insertion: an entry added around StopAll is either in
    // its snapshot or sees the flag here. It may be both, so stop can be called twice.
    stop = m_stopping;
    m_entries.push_back(entry);
  }
  // Outside the lock: a stop callable may take locks of its own.
  if (stop) entry.stop();
}

std::vector<OwnedThreads::Entry> OwnedThreads::Snapshot() {
  MutexLock lock(m_mutex);
  return m_entries;
}

bool OwnedThreads::IsRunning(const std::string& name) {
  for (const Entry& entry : Snapshot()) {
    if (entry.name == name && !entry.Ended()) return true;
  }
  return false;
}

void OwnedThreads::StopAll() {
  {
    MutexLock lock(m_mutex);
    m_stopping = true;
  }
  for (const Entry& entry : Snapshot()) entry.stop();
}

void OwnedThreads::Reopen() {
  MutexLock lock(m_mutex);
  m_stopping = false;
}

bool OwnedThreads::WaitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool all = true;
  for (const Entry& entry : Snapshot()) {
    // All entries share one deadline: with a limit of 500 ms, 300 spent on the first leave 200 for
    // the second. Once it has passed, the rest are merely polled.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!entry.waitFor(std::max(left, std::chrono::milliseconds(0)))) all = false;
  }
  return all;
}

void OwnedThreads::Wait() {
  while (!WaitFor(std::chrono::hours(1))) {
  }
}
