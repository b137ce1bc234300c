#pragma once
// What a worker thread runs: its work and the three notifications around it.
#include <functional>
#include <memory>

namespace Halcor {

class Thread;

class Runnable {
 public:
  virtual ~Runnable() = default;
  // The work; returns when it is done or a stop was seen.
  virtual void Run() = 0;
  // On the worker, when it enters a pause and before it blocks.
  virtual void OnPause() = 0;
  // On the thread that requests the stop, inside Thread::Stop, once, after
  // the stop is recorded and without the thread's state lock held, so it
  // may call back into the thread. It may run while Run is still going.
  virtual void OnStop() = 0;
  // On the worker, after Run has returned and the thread is marked finished.
  virtual void OnFinish(std::shared_ptr<Thread> thread) = 0;
};

// The runnable of StartThread: four callables, an empty one does nothing.
class CallbackRunnable : public Runnable {
 public:
  using Callable = std::function<void()>;
  using FinishCallable = std::function<void(std::shared_ptr<Thread>)>;

  CallbackRunnable(Callable run, Callable pause, Callable stop, FinishCallable finish);

  void Run() override;
  void OnPause() override;
  void OnStop() override;
  void OnFinish(std::shared_ptr<Thread> thread) override;

 private:
  Callable m_run;
  Callable m_pause;
  Callable m_stop;
  FinishCallable m_finish;
};

}  // namespace Halcor
