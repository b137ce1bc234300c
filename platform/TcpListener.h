#pragma once
// A listening TCP socket that hands out accepted connections as TcpSockets.
// Its waits are a TcpSocket's (poll, the wait limit, the caller's deadline,
// a stopper that ends them from another thread). One thread accepts.
#include <cstdint>
#include <string>

#include "platform/TcpSocket.h"

namespace platform {

struct AcceptResult {
  SocketResult result;
  TcpSocket socket;  // open when the result is Ok
};

class TcpListener {
 public:
  using Clock = TcpSocket::Clock;

  TcpListener() = default;

  // Binds an address literal and port (0: any free port) and listens.
  SocketResult Listen(const std::string& address, std::uint16_t port);
  // Waits for the next connection.
  AcceptResult Accept(Clock::time_point deadline);

  std::uint16_t Port() const { return m_socket.LocalPort(); }
  bool IsOpen() const { return m_socket.IsOpen(); }
  void Close() { m_socket.Reset(); }
  SocketStopper Stopper() const { return m_socket.Stopper(); }
  void SetWaitLimit(std::chrono::milliseconds limit) { m_socket.SetWaitLimit(limit); }

 private:
  TcpSocket m_socket;
};

}  // namespace platform
