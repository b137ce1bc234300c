#pragma once
// Ends a TcpSocket's waits from another thread. The socket and every copy of
// its stopper share one small state: the descriptor while it is open, and
// whether a stop was asked. Stop marks the state and shuts the descriptor
// down in both directions, which wakes a poll, a connect or a read on it at
// once; the owner's waits then answer Stopped, now and from then on. A copy
// outlives its socket harmlessly: once the socket has closed its descriptor
// a stop only marks the state, so it never touches a descriptor number that
// the system has handed to someone else.
#include <atomic>
#include <memory>

#include "platform/Mutex.h"

namespace platform {

class TcpSocket;

class SocketStopper {
 public:
  SocketStopper() : m_state(std::make_shared<State>()) {}

  // Any thread, any number of times.
  void Stop() const;
  bool IsStopped() const { return m_state->stopped.load(std::memory_order_acquire); }

 private:
  friend class TcpSocket;

  struct State {
    std::atomic<bool> stopped{false};
    Mutex mutex;
    int fd GUARDED_BY(mutex) = -1;
  };

  // The owning socket's descriptor opened (false, and not attached, when a
  // stop came first) and is about to be closed.
  bool Attach(int fd) const;
  void Detach() const;

  std::shared_ptr<State> m_state;
};

}  // namespace platform
