#pragma once
// Small lock types that clang's thread-safety analysis understands (the
// standard library's are not annotated). Take them only through the guards.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ThreadAnnotations.h"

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

// A condition variable over a Mutex. The caller tests its condition itself,
// under the lock, so the analysis sees every read of the guarded state:
//   MutexLock lock(m_mutex);
//   while (!m_ready) m_changed.Wait(m_mutex);
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Releases the lock while blocked and holds it again on return; may wake
  // without a notification.
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> native(mutex.Native(), std::adopt_lock);
    m_cv.wait(native);
    native.release();
  }
  // As Wait, but returns by the deadline at the latest; false when the deadline passed.
  template <class Clock, class Duration>
  bool WaitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> native(mutex.Native(), std::adopt_lock);
    const bool woken = m_cv.wait_until(native, deadline) == std::cv_status::no_timeout;
    native.release();
    return woken;
  }
  void NotifyOne() { m_cv.notify_one(); }
  void NotifyAll() { m_cv.notify_all(); }

 private:
  std::condition_variable m_cv;
};

// A lock that the thread holding it may take again. The analysis cannot
// follow a second take inside one function, so nested takes must come from
// calls into other functions (a log line written while the log is locked).
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { m_mutex.lock(); }
  void Unlock() RELEASE() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

class SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~RecursiveMutexLock() RELEASE() { m_mutex.Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& m_mutex;
};
