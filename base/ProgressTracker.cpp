/*
 * Keeps a job's done count between 0 and its total, provided steps and totals are not negative,
 * while other threads read it.
 */
#include "base/ProgressTracker.h"

#include <utility>

ProgressTracker::ProgressTracker(std::string name) : m_strName(std::move(name)) {}

void ProgressTracker::Start(const std::string& item, std::int64_t total) {
  MutexLock guard(m_lock);
  m_strCurrent = item;
  m_nTotal = total;
  m_nDone = 0;
}

void ProgressTracker::SetName(const std::string& name) {
  MutexLock guard(m_lock);
  m_strName = name;
}

void ProgressTracker::SetCurrent(const std::string& item) {
  MutexLock guard(m_lock);
  m_strCurrent = item;
}

void ProgressTracker::Advance(std::int64_t steps) {
  MutexLock guard(m_lock);
  // Compare against what is left instead of adding first, so a huge step cannot overflow.
  if (steps >= m_nTotal - m_nDone) {
    // With total 10 and done 8, a step of 5 exceeds the 2 left, so done becomes 10.
    m_nDone = m_nTotal;
  } else {
    m_nDone += steps;
  }
}

void ProgressTracker::ReduceDone(std::int64_t steps) {
  MutexLock guard(m_lock);
  m_nDone = steps > m_nDone ? 0 : m_nDone - steps;
}

ProgressTracker::Snapshot ProgressTracker::Read() const {
  MutexLock guard(m_lock);
  // The copies are made before guard is destroyed, so the four values belong together.
  return Snapshot{m_strName, m_strCurrent, m_nTotal, m_nDone};
}

std::string ProgressTracker::GetName() const {
  MutexLock guard(m_lock);
  return m_strName;
}
