/*
 * Opens a non-blocking listening socket and turns each connection taken from it into a TcpSocket.
 * The listening descriptor is itself held by a TcpSocket, so stopping, closing and waiting work as
 * they do for a connection. Listen has to succeed before Accept can deliver anything.
 */
#include "platform/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SocketResult TcpListener::Listen(const std::string& address, std::uint16_t port) {
  SocketResult result;
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    result.status = SocketStatus::Failed;
    result.error = EINVAL;
    return result;
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Own fails only after a stop and has then closed the descriptor itself, so nothing is left to
  // release here.
  if (fd < 0 || !m_socket.Own(fd)) {
    result.status = fd < 0 ? SocketStatus::Failed : SocketStatus::Stopped;
    result.error = fd < 0 ? errno : 0;
    return result;
  }
  const int on = 1;
  // Has to come before bind; it lets a restarted listener bind a port whose old connections are
  // still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    result.status = SocketStatus::Failed;
    // Read before Reset, whose system calls may overwrite errno.
    result.error = errno;
    m_socket.Reset();
  }
  return result;
}

AcceptResult TcpListener::Accept(Clock::time_point deadline) {
  AcceptResult accepted;
  for (;;) {
    if (m_socket.IsStopped()) {
      accepted.result.status = SocketStatus::Stopped;
      return accepted;
    }
    const int fd = accept4(m_socket.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      accepted.socket = TcpSocket::Adopt(fd);
      // Adopt has closed a descriptor that it could not make non-blocking; the caller then gets
      // Failed with a closed socket.
      if (!accepted.socket.IsOpen()) {
        accepted.result.status = SocketStatus::Failed;
        accepted.result.error = EBADF;
      }
      accepted.socket.SetWaitLimit(m_socket.WaitLimit());
      return accepted;
    }
    // A connection that was reset before it was taken is not the listener's failure.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      accepted.result.status = SocketStatus::Failed;
      accepted.result.error = errno;
      return accepted;
    }
    // Readiness is only a hint: if the connection is gone by the next accept4, that answers EAGAIN
    // and the loop waits again under the same deadline.
    accepted.result = m_socket.Wait(WaitFor::Read, Deadline::Fixed(deadline));
    if (!accepted.result.ok()) return accepted;
  }
}

}  // namespace platform
