#include "platform/SocketStopper.h"

#include <sys/socket.h>

namespace platform {

void SocketStopper::Stop() const {
  m_state->stopped.store(true, std::memory_order_release);
  MutexLock lock(m_state->mutex);
  if (m_state->fd >= 0) shutdown(m_state->fd, SHUT_RDWR);
}

bool SocketStopper::Attach(int fd) const {
  MutexLock lock(m_state->mutex);
  // Under the lock, so that a Stop either sees the descriptor or was seen here.
  if (IsStopped()) return false;
  m_state->fd = fd;
  return true;
}

void SocketStopper::Detach() const {
  MutexLock lock(m_state->mutex);
  m_state->fd = -1;
}

}  // namespace platform
