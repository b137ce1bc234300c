#pragma once
// One job of a scanning worker run on a system thread of its own, such as
// reading the stored rows while the worker lists the folders. Whoever owns
// the object waits for the job at Wait or, on any way out, at destruction,
// so the job may use the owner's locals. When no thread can be started the
// job runs at once on the owner's thread. The job must not wait for the
// owner and asks no stop or pause: it is a bounded read.
#include <functional>
#include <memory>

#include "platform/Mutex.h"

class SideRead {
 public:
  explicit SideRead(std::function<void()> job);
  ~SideRead() { Wait(); }
  SideRead(const SideRead&) = delete;
  SideRead& operator=(const SideRead&) = delete;

  // Returns once the job has ended.
  void Wait();

 private:
  struct State {
    Mutex mutex;
    ConditionVariable ended;
    bool done GUARDED_BY(mutex) = false;
  };
  std::shared_ptr<State> m_state;
};
