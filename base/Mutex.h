#pragma once
// Small lock types that clang's thread-safety analysis understands (the
// standard library's are not annotated). Take them only through the guards.
#include <condition_variable>
#include <mutex>

#include "base/ThreadAnnotations.h"

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { m_mutex.lock(); }
  void Unlock() RELEASE() { m_mutex.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  // For a condition variable's wait; the caller holds the lock already.
  std::mutex& Native() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~MutexLock() RELEASE() { m_mutex.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits on cv with the lock held on both sides of the wait.
  template <class Predicate>
  void Wait(std::condition_variable& cv, Predicate predicate) {
    std::unique_lock<std::mutex> native(m_mutex.Native(), std::adopt_lock);
    cv.wait(native, predicate);
    native.release();
  }
  template <class Duration, class Predicate>
  bool WaitFor(std::condition_variable& cv, Duration timeout, Predicate predicate) {
    std::unique_lock<std::mutex> native(m_mutex.Native(), std::adopt_lock);
    const bool result = cv.wait_for(native, timeout, predicate);
    native.release();
    return result;
  }

 private:
  Mutex& m_mutex;
};
