#pragma once
// A test's peer on a listening port of the client: a blocking TCP connection
// from a loopback address of its choosing (any 127.x.y.z, so that tests can
// come from "another machine"), with a fail-safe on every read so that a
// fault hangs no test.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

#include "platform/TcpSocket.h"

class LoopbackPeer {
 public:
  // Connects to 127.0.0.1:port from the address given; Connected() says whether it did.
  explicit LoopbackPeer(int port, const std::string& from = "127.0.0.1");
  bool Connected() const { return m_connected; }
  bool Send(const std::string& bytes);
  // Everything the other side sends until it closes; false when it did not close (fail-safe).
  bool ReadToEnd(std::string& received);
  // Ends the sending side only: the other side reads the end, and may still answer.
  void ShutdownSend();
  void Close();

 private:
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::socket m_socket{m_io};
  bool m_connected = false;
};

// The bytes of a LOW_CONNECT opening: 1, the id's length (little-endian
// int32), the id; the second form announces any length.
std::string LowConnectBytes(const std::string& id);
std::string LowConnectBytes(std::uint32_t length, const std::string& id);

// The next n bytes of a connection the client handed on; fewer when it ended first.
std::string ReadHanded(platform::TcpSocket& socket, std::size_t n);
