#pragma once
// The lock of one friend's tree in the browse database. It is re-entrant for
// its owner, which is either a thread or an explicit token (a hold that is
// taken on one thread and released on another). A worker that holds it in
// named mode may be paused by a waiter, and gives the lock up in its pause
// callable; the waiter never pauses itself.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "platform/Mutex.h"
#include "base/ThreadRegistry.h"

namespace Halcor {
class Thread;
}

class UserLock {
 public:
  using Token = std::uint64_t;  // 0: the calling thread owns the hold

  UserLock() = default;
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;

  // Takes one level, waiting at most until the deadline; true when held.
  // named records the calling worker as the holder that waiters may pause.
  bool TryLockUntil(Token token, bool named, std::chrono::steady_clock::time_point deadline) EXCLUDES(m_mutex);
  // Releases one level of the caller's hold; false when the caller does not hold it.
  bool Unlock(Token token) EXCLUDES(m_mutex);
  // Releases every level when the calling worker holds it in named mode;
  // false when it does not.
  bool UnlockIfNamedHolder() EXCLUDES(m_mutex);

  // The worker that holds the lock in named mode, unless that is the caller
  // or it holds it no longer; null otherwise.
  std::shared_ptr<Halcor::Thread> PausableHolder() const EXCLUDES(m_mutex);
  // Pauses are kept until the waiter that made them releases its hold.
  void KeepPaused(PausedThreadSet paused) EXCLUDES(m_mutex);
  void ResumePaused() EXCLUDES(m_mutex);

  bool IsHeldBy(Token token) const EXCLUDES(m_mutex);
  int Count() const EXCLUDES(m_mutex);

 private:
  struct Owner {
    std::thread::id thread;
    Token token = 0;
    bool operator==(const Owner&) const = default;
  };
  static Owner Caller(Token token);
  void ReleaseAll() REQUIRES(m_mutex);

  mutable Mutex m_mutex;
  ConditionVariable m_released;
  int m_nCount GUARDED_BY(m_mutex) = 0;
  std::optional<Owner> m_owner GUARDED_BY(m_mutex);
  // Set while held in named mode by a worker.
  std::weak_ptr<Halcor::Thread> m_holder GUARDED_BY(m_mutex);
  std::thread::id m_holderThread GUARDED_BY(m_mutex);
  PausedThreadSet m_paused GUARDED_BY(m_mutex);
};
