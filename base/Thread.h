#pragma once
// Named worker threads with cooperative stop and pause. Nothing is ever killed
// or interrupted: workers call CheckStopOrPause where stopping or pausing is
// safe, and every wait is unbounded. A thread is always held by shared pointer;
// the system thread is detached, never joined.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "base/ThreadGate.h"
#include "base/ThreadRunnable.h"

namespace Halcor {

class Thread : public std::enable_shared_from_this<Thread> {
 public:
  enum State { kNew = 0, kRunning = 1, kPaused = 2, kFinished = 4 };

  // Use StartThread; a thread built directly is not registered until
  // RegisterAndStartThread is given it.
  Thread(std::string name, std::unique_ptr<Runnable> runnable);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Creates the system thread through the environment (platform/Env.h).
  // False (with "creation failed" logged) when it cannot be created or the
  // thread was already started; a thread whose creation failed stays in
  // state 0, Wait on it returns at once, and it may be started again.
  bool Start() EXCLUDES(m_stateMutex);
  // Requests a stop and runs the stop callable (first request only, outside
  // the state lock); does not wait. A paused thread sees it when resumed.
  void Stop() EXCLUDES(m_stateMutex);
  // Requests a pause; does not wait for the worker to pause. Pauses do not
  // nest: while an earlier pause is requested but not yet entered, a second
  // one waits for its Resume and then takes its place; a pause the worker has
  // entered covers a second caller, and either caller's Resume ends it.
  void Pause() EXCLUDES(m_stateMutex);
  void Resume() EXCLUDES(m_stateMutex);
  // Waits until the thread has started and its runnable has returned.
  void Wait();
  // The same, but for at most `limit` (real time); false when the thread
  // had not ended by then. On the thread itself it returns false at once.
  bool WaitFor(std::chrono::milliseconds limit);
  // Waits until the worker has entered the pause, the pause was released, or
  // the thread has ended.
  void WaitPaused();

  int GetState() const EXCLUDES(m_stateMutex);
  bool IsStopRequested() const EXCLUDES(m_stateMutex);
  const std::string& GetName() const { return m_name; }
  // The system thread's identifier as printed in log lines.
  std::string GetIdText() const EXCLUDES(m_idMutex);

  // "Thread " + name + ":" + identifier + " " + message.
  void Log(const std::string& message) const;

  // The body of CheckStopOrPause; only for the worker itself.
  int CheckStopOrPauseOnWorker() EXCLUDES(m_stateMutex);
  // The body of CheckStopOrPause on a helper of this worker (HelperScope):
  // 1 once a stop is requested; while a pause is requested or in force,
  // calls onHold, waits until it is released and returns 2 (1 when a stop
  // came meanwhile); else 0. The pause callable is left to the worker.
  int CheckStopOrPauseOnHelper(const std::function<void()>& onHold) EXCLUDES(m_stateMutex);

 private:
  void RunOnSystemThread(std::shared_ptr<Thread> self);

  const std::string m_name;
  const std::unique_ptr<Runnable> m_runnable;  // called outside the state lock

  mutable Mutex m_stateMutex;
  int m_state GUARDED_BY(m_stateMutex) = kNew;
  bool m_stopRequested GUARDED_BY(m_stateMutex) = false;
  bool m_pauseRequested GUARDED_BY(m_stateMutex) = false;
  // A system thread exists or is being created.
  bool m_launched GUARDED_BY(m_stateMutex) = false;

  // Separate from the state lock so that log lines can be written under it.
  mutable Mutex m_idMutex;
  std::string m_idText GUARDED_BY(m_idMutex);  // "" until the system thread runs

  ThreadGate m_finished{true};
  ThreadGate m_started{false};
  ThreadGate m_pauseGate{true};
  ThreadGate m_pausedGate{true};
};

// The calling thread's Halcor::Thread; null on threads not started by StartThread.
// On a helper thread (HelperScope), the worker it helps.
Thread* GetCurrentThread();

// Makes the calling system thread, for the scope's length, a helper of a
// worker: a thread that does a share of the worker's job (hashing files for
// a scan) and so obeys the worker's stop and pause at its own
// CheckStopOrPause calls. onHold is called on the helper when it is about
// to wait out a pause, so that whoever waits for the helper's work can wake
// the worker to enter that pause. The worker is held while the scope lasts.
class HelperScope {
 public:
  HelperScope(std::shared_ptr<Thread> worker, std::function<void()> onHold);
  ~HelperScope();
  HelperScope(const HelperScope&) = delete;
  HelperScope& operator=(const HelperScope&) = delete;

 private:
  std::shared_ptr<Thread> m_worker;
  std::function<void()> m_onHold;
  Thread* m_previousThread;
  const std::function<void()>* m_previousHold;
};

}  // namespace Halcor

// Builds a thread over the four callables (an empty one does nothing),
// registers it and starts it. Returns at once: the running thread, or null
// when its system thread could not be created ("creation failed" is logged;
// nothing runs and nothing stays registered).
std::shared_ptr<Halcor::Thread> StartThread(
    std::string name, std::function<void()> run, std::function<void()> pause = {},
    std::function<void()> stop = {},
    std::function<void(std::shared_ptr<Halcor::Thread>)> finish = {});

// For the calling worker: 0 go on, 1 stop now, 2 go on after a pause (re-read
// any state that may have changed meanwhile). 0 on threads of other origin.
int CheckStopOrPause();

// The calling thread's name, "" on threads not started by StartThread.
std::string GetCurrentThreadName();
