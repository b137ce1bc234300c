/*
 * Implements a re-entrant lock as an owner plus a level count, both guarded by a mutex that is
 * held only briefly. Waiters sleep on a condition variable until ReleaseAll clears the owner and
 * wakes them. Named holds also record the worker, which a waiter gets from PausableHolder; the
 * pauses it makes are stored with KeepPaused and end with ResumePaused.
 */
#include "peers/UserLock.h"

#include <utility>

#include "base/Thread.h"

UserLock::Owner UserLock::Caller(Token token) {
  Owner owner;
  // With a token the thread id stays empty, so holds compare equal on whichever thread presents
  // the same token.
  if (token == 0) owner.thread = std::this_thread::get_id();
  owner.token = token;
  return owner;
}

bool UserLock::TryLockUntil(Token token, bool named, std::chrono::steady_clock::time_point deadline) {
  const Owner caller = Caller(token);
  MutexLock guard(m_mutex);
  while (m_owner && !(*m_owner == caller)) {
    // The owner is checked again after a timeout, so a release right at the deadline still wins
    // the lock.
    if (!m_released.WaitUntil(m_mutex, deadline) && m_owner && !(*m_owner == caller)) return false;
  }
  m_owner = caller;
  ++m_nCount;
  if (named) {
    Halcor::Thread* current = Halcor::GetCurrentThread();
    m_holder = current ? current->weak_from_this() : std::weak_ptr<Halcor::Thread>();
    m_holderThread = std::this_thread::get_id();
  }
  return true;
}

bool UserLock::Unlock(Token token) {
  MutexLock guard(m_mutex);
  if (!m_owner || !(*m_owner == Caller(token))) return false;
  if (--m_nCount == 0) ReleaseAll();
  return true;
}

bool UserLock::UnlockIfNamedHolder() {
  MutexLock guard(m_mutex);
  if (!m_owner || m_holder.expired() || m_holderThread != std::this_thread::get_id()) return false;
  // All levels go at once: a count of 3 drops straight to 0.
  ReleaseAll();
  return true;
}

void UserLock::ReleaseAll() {
  m_nCount = 0;
  m_owner.reset();
  m_holder.reset();
  m_holderThread = std::thread::id();
  m_released.NotifyAll();
}

std::shared_ptr<Halcor::Thread> UserLock::PausableHolder() const {
  MutexLock guard(m_mutex);
  if (!m_owner || m_holderThread == std::this_thread::get_id()) return nullptr;
  return m_holder.lock();
}

void UserLock::KeepPaused(PausedThreadSet paused) {
  PausedThreadSet previous;
  {
    MutexLock guard(m_mutex);
    previous = std::move(m_paused);
    m_paused = std::move(paused);
  }
  // Resumed outside the lock: a resumed worker may come straight back for it.
}

void UserLock::ResumePaused() {
  PausedThreadSet paused;
  {
    MutexLock guard(m_mutex);
    paused = std::move(m_paused);
  }
}

bool UserLock::IsHeldBy(Token token) const {
  MutexLock guard(m_mutex);
  return m_owner && *m_owner == Caller(token);
}

int UserLock::Count() const {
  MutexLock guard(m_mutex);
  return m_nCount;
}
