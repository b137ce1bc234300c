/*
 * Forwards a worker's run and its notifications to the callables it was given. Each is tested
 * first, because calling an empty std::function throws.
 */
#include "base/ThreadRunnable.h"

#include <utility>

namespace Halcor {

CallbackRunnable::CallbackRunnable(Callable run, Callable pause, Callable stop, FinishCallable finish)
    : m_run(std::move(run)), m_pause(std::move(pause)), m_stop(std::move(stop)), m_finish(std::move(finish)) {}

void CallbackRunnable::Run() {
  if (m_run) m_run();
}

void CallbackRunnable::OnPause() {
  if (m_pause) m_pause();
}

void CallbackRunnable::OnStop() {
  if (m_stop) m_stop();
}

void CallbackRunnable::OnFinish(std::shared_ptr<Thread> thread) {
  if (m_finish) m_finish(std::move(thread));
}

}  // namespace Halcor
