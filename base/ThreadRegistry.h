#pragma once
// The process-wide set of running worker threads. Every operation copies the
// set under the lock and acts on the copy after releasing it, so no thread
// operation (and no stop callable) runs with the registry lock held.
#include <memory>
#include <set>
#include <string>

#include "platform/Mutex.h"
#include "base/Thread.h"

using ThreadSet = std::set<std::shared_ptr<Halcor::Thread>>;

// Threads paused for the lifetime of this object; resumed when it goes.
class PausedThreadSet {
 public:
  PausedThreadSet() = default;
  explicit PausedThreadSet(ThreadSet threads) : m_threads(std::move(threads)) {}
  ~PausedThreadSet();
  PausedThreadSet(PausedThreadSet&& other) noexcept : m_threads(std::move(other.m_threads)) { other.m_threads.clear(); }
  PausedThreadSet& operator=(PausedThreadSet&& other) noexcept;
  PausedThreadSet(const PausedThreadSet&) = delete;
  PausedThreadSet& operator=(const PausedThreadSet&) = delete;

  const ThreadSet& Threads() const { return m_threads; }

 private:
  void ResumeAll();
  ThreadSet m_threads;
};

class ThreadRegistry {
 public:
  // Created on first use, never destroyed: workers may still unregister
  // while the process exits.
  static ThreadRegistry& Instance();

  // Inserts the thread and starts it under the lock. Returns the thread, or
  // null when it was not started now: its system thread could not be created
  // (it is then taken out again, see Halcor::Thread::Start) or it had been
  // started before (it stays registered).
  std::shared_ptr<Halcor::Thread> RegisterAndStartThread(std::shared_ptr<Halcor::Thread> thread);
  // Called by the thread itself as the last step of its run.
  void UnregisterThread(const std::shared_ptr<Halcor::Thread>& thread);

  // Exact, case-sensitive names.
  ThreadSet StopThreadsByName(const std::string& name);
  ThreadSet FindThreadsByName(const std::string& name);
  PausedThreadSet PauseThreadsByName(const std::string& name);
  // A name matches when the expression (Perl syntax) is found anywhere in it;
  // anchor with "^" for a prefix. An invalid expression matches nothing.
  ThreadSet StopThreadsMatching(const std::string& expression);
  ThreadSet FindThreadsMatching(const std::string& expression);

  // True when a registered thread of exactly this name has not finished.
  bool IsThreadRunning(const std::string& name);
  // One line per registered thread: "Thread: " + name + " " + id + " status " + state.
  void LogThreadStatuses();

 private:
  ThreadRegistry() = default;
  ThreadSet Snapshot() EXCLUDES(m_mutex);

  Mutex m_mutex;
  ThreadSet m_threads GUARDED_BY(m_mutex);
};

// These act on the given set only, never on the registry.
ThreadSet StopThreads(const ThreadSet& threads);
// Waits for each thread in turn, without limit.
void WaitThreads(const ThreadSet& threads);
// Waits for all of them together for at most `limit` (real time); true when
// every one has ended.
bool WaitThreadsFor(const ThreadSet& threads, std::chrono::milliseconds limit);
// Returns when each thread has paused or ended.
void WaitPausedAll(const ThreadSet& threads);
