/*
 * Splits a reentrant reader/writer lock into two layers. The public lock and unlock calls count
 * the calling thread's takes in t_depths and go down to the Take, Release and Downgrade functions
 * only when that thread's hold begins, ends or changes mode. Those functions change the shared
 * state under m_mutex and block or wake threads. A hold must be released by the thread that took
 * it, because no other thread has its depths.
 */
#include "base/RecursiveSharedMutex.h"

#include <unordered_map>

#include "base/Logger.h"

namespace {

struct Depths {
  unsigned exclusive = 0;
  unsigned shared = 0;
};

// Per thread and per lock object, so that holding one lock never lets a
// thread skip the underlying take of another.
thread_local std::unordered_map<const RecursiveSharedMutex*, Depths> t_depths;

// Drops the entry of a lock no longer held, so the map does not grow; depths dangles after the
// erase, so unlocking calls this last.
void Forget(const RecursiveSharedMutex* mutex, const Depths& depths) {
  if (depths.exclusive == 0 && depths.shared == 0) t_depths.erase(mutex);
}

}  // namespace

void RecursiveSharedMutex::LockShared() {
  Depths& depths = t_depths[this];
  // The thread's own hold (exclusive or shared) already covers reading; not
  // blocking here keeps a waiting writer from deadlocking against a holder.
  if (depths.exclusive == 0 && depths.shared == 0) TakeShared();
  ++depths.shared;
}

bool RecursiveSharedMutex::LockExclusive() {
  Depths& depths = t_depths[this];
  if (depths.exclusive == 0 && depths.shared > 0) {
    Log("SHARED_MUTEX: Error! trying to lock exclusively while shared lock already obtained!");
    return false;
  }
  if (depths.exclusive == 0) TakeExclusive();
  ++depths.exclusive;
  return true;
}

void RecursiveSharedMutex::UnlockShared() {
  auto it = t_depths.find(this);
  if (it == t_depths.end() || it->second.shared == 0) return;
  Depths& depths = it->second;
  --depths.shared;
  // A hold left by DowngradeExclusive ends here too: after exclusive, shared, UnlockExclusive,
  // this thread is an ordinary active reader.
  if (depths.shared == 0 && depths.exclusive == 0) ReleaseShared();
  Forget(this, depths);
}

void RecursiveSharedMutex::UnlockExclusive() {
  auto it = t_depths.find(this);
  if (it == t_depths.end() || it->second.exclusive == 0) return;
  Depths& depths = it->second;
  --depths.exclusive;
  if (depths.exclusive == 0) {
    if (depths.shared > 0) {
      // Shared takes made inside are still outstanding: keep reading rights.
      Log("SHARED_MUTEX: Error! unlocking exclusively but still locked shared!");
      DowngradeExclusive();
    } else {
      ReleaseExclusive();
    }
  }
  Forget(this, depths);
}

std::size_t RecursiveSharedMutex::WaitingWriterCount() const {
  MutexLock lock(m_mutex);
  return m_waitingWriters;
}

std::size_t RecursiveSharedMutex::WaitingReaderCount() const {
  MutexLock lock(m_mutex);
  return m_waitingReaders;
}

void RecursiveSharedMutex::TakeShared() {
  MutexLock lock(m_mutex);
  ++m_waitingReaders;
  while (m_writerActive || m_waitingWriters > 0) m_readerCanEnter.Wait(m_mutex);
  --m_waitingReaders;
  ++m_activeReaders;
}

void RecursiveSharedMutex::TakeExclusive() {
  MutexLock lock(m_mutex);
  // Counted before waiting, so TakeShared holds new readers back from here on.
  ++m_waitingWriters;
  while (m_writerActive || m_activeReaders > 0) m_writerCanEnter.Wait(m_mutex);
  --m_waitingWriters;
  m_writerActive = true;
}

void RecursiveSharedMutex::ReleaseShared() {
  bool wakeWriter = false;
  {
    MutexLock lock(m_mutex);
    --m_activeReaders;
    wakeWriter = m_activeReaders == 0 && m_waitingWriters > 0;
  }
  if (wakeWriter) m_writerCanEnter.NotifyOne();
}

void RecursiveSharedMutex::ReleaseExclusive() {
  {
    MutexLock lock(m_mutex);
    m_writerActive = false;
  }
  // Woken readers go back to waiting if a writer is queued or active.
  m_writerCanEnter.NotifyOne();
  m_readerCanEnter.NotifyAll();
}

void RecursiveSharedMutex::DowngradeExclusive() {
  {
    MutexLock lock(m_mutex);
    // Both changes happen under one lock, so no writer can enter between them.
    m_writerActive = false;
    ++m_activeReaders;
  }
  m_readerCanEnter.NotifyAll();
}
