#pragma once
// A reader/writer lock that a thread may take again while it holds it. Only
// the outermost take and the matching last release touch the underlying lock.
//
// Writer preference: a thread waiting for the exclusive hold keeps new shared
// takers out (nested shared takes of a thread that already holds the lock
// still pass, so they cannot deadlock behind the waiting writer).
//
// Rules for one thread:
// - Shared inside exclusive is covered by the exclusive hold.
// - Exclusive inside exclusive nests.
// - Exclusive inside a shared hold is refused: LockExclusive logs
//   "SHARED_MUTEX: Error! trying to lock exclusively while shared lock already obtained!"
//   and returns false without counting the take, so the caller must not go on
//   as a writer. (An upgrade would deadlock two readers upgrading at once.)
//   The matching UnlockExclusive then finds nothing to release and does nothing.
// - A release with nothing of that mode held does nothing.
// - Releasing the last exclusive take while shared takes made inside it are
//   still outstanding logs "SHARED_MUTEX: Error! unlocking exclusively but still locked shared!"
//   and turns the hold into a shared one atomically; the last UnlockShared
//   then releases it. No release ever gives up a mode the thread does not hold.
//
// Depths are kept per thread and per lock object.
#include <cstddef>

#include "platform/Mutex.h"

#include "platform/ThreadAnnotations.h"

// For clang's analysis it is a reader/writer capability; the analysis does
// not know that one thread may take it again, so code that nests takes it
// through guards in separate functions.
class CAPABILITY("mutex") RecursiveSharedMutex {
 public:
  RecursiveSharedMutex() = default;
  RecursiveSharedMutex(const RecursiveSharedMutex&) = delete;
  RecursiveSharedMutex& operator=(const RecursiveSharedMutex&) = delete;

  void LockShared() ACQUIRE_SHARED();
  // False when refused (the thread holds the lock shared only).
  bool LockExclusive() TRY_ACQUIRE(true);
  void UnlockShared() RELEASE_SHARED();
  void UnlockExclusive() RELEASE();

  // Threads blocked in an outermost take; for tests of the ordering.
  std::size_t WaitingWriterCount() const;
  std::size_t WaitingReaderCount() const;

 private:
  void TakeShared() EXCLUDES(m_mutex);
  void TakeExclusive() EXCLUDES(m_mutex);
  void ReleaseShared() EXCLUDES(m_mutex);
  void ReleaseExclusive() EXCLUDES(m_mutex);
  void DowngradeExclusive() EXCLUDES(m_mutex);

  // Guards the underlying lock's state, never held while the caller works.
  mutable Mutex m_mutex;
  ConditionVariable m_readerCanEnter;
  ConditionVariable m_writerCanEnter;
  std::size_t m_activeReaders GUARDED_BY(m_mutex) = 0;
  std::size_t m_waitingWriters GUARDED_BY(m_mutex) = 0;
  std::size_t m_waitingReaders GUARDED_BY(m_mutex) = 0;
  bool m_writerActive GUARDED_BY(m_mutex) = false;
};
