/*
 * Runs a job on its own thread and lets the owner wait for it through a shared flag and condition
 * variable.
 */
#include "shares/SideRead.h"

#include "base/Logger.h"
#include "platform/Env.h"

SideRead::SideRead(std::function<void()> job) : m_state(std::make_shared<State>()) {
  // Held by shared pointer so the job is still here to run below when the thread could not take
  // it.
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  std::string reason;
  const bool started = platform::GetEnv().StartThread(
      [state = m_state, shared] {
        (*shared)();
        MutexLock lock(state->mutex);
        state->done = true;
        state->ended.NotifyAll();
      },
      &reason);
  if (started) return;
  Log("SHARES: No thread could be started to read beside the scan (" + reason + "); it reads first");
  (*shared)();
  MutexLock lock(m_state->mutex);
  m_state->done = true;
}

void SideRead::Wait() {
  MutexLock lock(m_state->mutex);
  while (!m_state->done) m_state->ended.Wait(m_state->mutex);
}
