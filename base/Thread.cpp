#include "base/Thread.h"

#include <exception>
#include <sstream>
#include <thread>
#include <utility>

#include "base/Logger.h"
#include "base/ThreadRegistry.h"
#include "platform/Env.h"

namespace Halcor {
namespace {

thread_local Thread* t_currentThread = nullptr;
// Set on a helper thread (HelperScope): what it calls before waiting out its worker's pause.
thread_local const std::function<void()>* t_helperHold = nullptr;

std::string ThreadIdText(std::thread::id id) {
  if (id == std::thread::id()) return "{Not-any-thread}";
  std::ostringstream text;
  text << id;
  return text.str();
}

// Callers of Stop, Pause and Resume name themselves by their own thread; a
// thread of other origin (the GUI thread, library threads) is not one of ours.
std::string CallerIdText() {
  if (!t_currentThread) return "{Not-any-thread}";
  return ThreadIdText(std::this_thread::get_id());
}

}  // namespace

Thread::Thread(std::string name, std::unique_ptr<Runnable> runnable)
    : m_name(std::move(name)), m_runnable(std::move(runnable)) {}

Thread::~Thread() = default;

bool Thread::Start() {
  {
    MutexLock lock(m_stateMutex);
    if (m_launched || m_state != kNew) {
      Log("start ignored: already started");
      return false;
    }
    m_launched = true;
  }
  // A failed earlier attempt left it open so that its waiters went on.
  m_started.Close();

  std::shared_ptr<Thread> self = shared_from_this();
  std::string reason;
  if (platform::GetEnv().StartThread([self]() { self->RunOnSystemThread(self); }, &reason)) return true;

  // The thread never runs: it must not look alive, and whoever waits for it
  // must not wait forever. It may be started again.
  {
    MutexLock lock(m_stateMutex);
    m_launched = false;
  }
  Log(reason.empty() ? std::string("creation failed") : "creation failed: " + reason);
  m_finished.Open();
  m_started.Open();
  m_pausedGate.Open();
  return false;
}

void Thread::RunOnSystemThread(std::shared_ptr<Thread> self) {
  t_currentThread = this;
  {
    MutexLock lock(m_idMutex);
    m_idText = ThreadIdText(std::this_thread::get_id());
  }
  // In this order, so that a Wait released by the started gate always finds
  // the finished gate closed.
  m_finished.Close();
  m_started.Open();
  {
    MutexLock lock(m_stateMutex);
    if (m_state < kFinished) m_state = kRunning;
  }
  Log("started");

  try {
    m_runnable->Run();
  } catch (const std::exception& e) {
    Log(std::string("unexpected exception occurred: ") + e.what());
  } catch (...) {
    Log("unexpected exception occurred");
  }

  Log("finished");
  {
    MutexLock lock(m_stateMutex);
    if (m_state < kFinished) m_state = kFinished;
  }
  m_finished.Open();

  try {
    m_runnable->OnFinish(self);
  } catch (...) {
    // The work is over; a failing finish callable must not take the process down.
  }
  m_pausedGate.Open();

  t_currentThread = nullptr;
  ThreadRegistry::Instance().UnregisterThread(self);
}

void Thread::Stop() {
  {
    MutexLock lock(m_stateMutex);
    if (m_state == kFinished || m_stopRequested) {
      Log("repeat stop request by thread " + CallerIdText());
      return;
    }
    Log("stop requested by thread " + CallerIdText());
    m_stopRequested = true;
  }
  // Outside the lock: the callable may call back into this thread. Only the
  // first request gets here, so it still runs once.
  m_runnable->OnStop();
}

void Thread::Pause() {
  Log("pause requested by thread " + CallerIdText());
  for (;;) {
    {
      MutexLock lock(m_stateMutex);
      if (m_state == kFinished) return;
      bool pauseInForce = !m_pauseGate.IsOpen();
      // Paused and not yet released: this pause already covers the caller.
      if (m_state == kPaused && pauseInForce) return;
      // Running, or released but not yet awake: request a pause of our own.
      if (!pauseInForce) {
        m_pausedGate.Close();
        m_pauseGate.Close();
        m_pauseRequested = true;
        return;
      }
    }
    // An earlier pause is requested but not released: take its place after its Resume.
    m_pauseGate.WaitOpen();
  }
}

void Thread::Resume() {
  Log("pause released by thread " + CallerIdText());
  MutexLock lock(m_stateMutex);
  m_pauseRequested = false;
  m_pauseGate.Open();
  // A pause released before the worker entered it never opens the paused
  // gate itself; without this, WaitPaused would wait forever.
  m_pausedGate.Open();
}

void Thread::Wait() {
  m_started.WaitOpen();
  if (t_currentThread == this) {
    Log("Wait() on self ignored");
    return;
  }
  m_finished.WaitOpen();
}

bool Thread::WaitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!m_started.WaitOpenUntil(deadline)) return false;
  if (t_currentThread == this) {
    Log("WaitFor() on self ignored");
    return false;
  }
  return m_finished.WaitOpenUntil(deadline);
}

void Thread::WaitPaused() { m_pausedGate.WaitOpen(); }

int Thread::GetState() const {
  MutexLock lock(m_stateMutex);
  return m_state;
}

bool Thread::IsStopRequested() const {
  MutexLock lock(m_stateMutex);
  return m_stopRequested;
}

std::string Thread::GetIdText() const {
  MutexLock lock(m_idMutex);
  return m_idText.empty() ? std::string("{id unavailable}") : m_idText;
}

void Thread::Log(const std::string& message) const {
  ::Log("Thread " + m_name + ":" + GetIdText() + " " + message);
}

int Thread::CheckStopOrPauseOnWorker() {
  unsigned long long openings = 0;
  {
    MutexLock lock(m_stateMutex);
    if (m_stopRequested) {
      Log("stop pending");
      return 1;
    }
    if (!m_pauseRequested) return 0;
    m_pauseRequested = false;
    if (m_state != kFinished) m_state = kPaused;
    // Taken under the state lock, so a Resume from here on is never missed.
    openings = m_pauseGate.Openings();
  }

  Log("pausing");
  m_runnable->OnPause();
  m_pausedGate.Open();
  m_pauseGate.WaitOpenedSince(openings);

  MutexLock lock(m_stateMutex);
  if (m_stopRequested) {
    Log("stopping after pause due to stop request");
    return 1;
  }
  if (m_state != kFinished) m_state = kRunning;
  Log("resuming from pause");
  return 2;
}

int Thread::CheckStopOrPauseOnHelper(const std::function<void()>& onHold) {
  {
    MutexLock lock(m_stateMutex);
    if (m_stopRequested) return 1;
    if (m_pauseGate.IsOpen()) return 0;
  }
  if (onHold) onHold();
  // The gate closes with the pause request and opens with its Resume, so a
  // helper holds from the request on, whether or not the worker has entered it.
  m_pauseGate.WaitOpen();
  MutexLock lock(m_stateMutex);
  return m_stopRequested ? 1 : 2;
}

Thread* GetCurrentThread() { return t_currentThread; }

HelperScope::HelperScope(std::shared_ptr<Thread> worker, std::function<void()> onHold)
    : m_worker(std::move(worker)),
      m_onHold(std::move(onHold)),
      m_previousThread(t_currentThread),
      m_previousHold(t_helperHold) {
  t_currentThread = m_worker.get();
  t_helperHold = &m_onHold;
}

HelperScope::~HelperScope() {
  t_currentThread = m_previousThread;
  t_helperHold = m_previousHold;
}

}  // namespace Halcor

std::shared_ptr<Halcor::Thread> StartThread(std::string name, std::function<void()> run,
                                            std::function<void()> pause, std::function<void()> stop,
                                            std::function<void(std::shared_ptr<Halcor::Thread>)> finish) {
  auto thread = std::make_shared<Halcor::Thread>(
      std::move(name), std::make_unique<Halcor::CallbackRunnable>(std::move(run), std::move(pause),
                                                                   std::move(stop), std::move(finish)));
  return ThreadRegistry::Instance().RegisterAndStartThread(thread);
}

int CheckStopOrPause() {
  Halcor::Thread* current = Halcor::GetCurrentThread();
  if (!current) return 0;
  return Halcor::t_helperHold ? current->CheckStopOrPauseOnHelper(*Halcor::t_helperHold)
                              : current->CheckStopOrPauseOnWorker();
}

std::string GetCurrentThreadName() {
  Halcor::Thread* current = Halcor::GetCurrentThread();
  return current ? current->GetName() : std::string();
}
