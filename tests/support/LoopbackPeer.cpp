/*
 * Opens a blocking TCP connection from a chosen loopback address and builds or reads the bytes
 * tests exchange over it. The constructor throws on a malformed address but keeps socket errors
 * for Connected(), which tests check before they send. ReadToEnd gathers raw bytes until the
 * close, while ReadHanded reads the other kind of socket, one already handed on.
 */
#include "tests/support/LoopbackPeer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include <boost/asio/write.hpp>


LoopbackPeer::LoopbackPeer(int port, const std::string& from) {
  namespace ip = boost::asio::ip;
  boost::system::error_code error;
  m_socket.open(ip::tcp::v4(), error);
  // Binding before the connect fixes the source address the other side sees; port 0 lets the
  // system pick a free one.
  if (!error) m_socket.bind(ip::tcp::endpoint(ip::make_address_v4(from), 0), error);
  if (!error) {
    // A fault that never closes the connection fails the read instead of hanging the test.
    timeval failSafe{60, 0};
    ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &failSafe, sizeof failSafe);
    m_socket.connect(ip::tcp::endpoint(ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), error);
  }
  m_connected = !error;
}

bool LoopbackPeer::Send(const std::string& bytes) {
  boost::system::error_code error;
  boost::asio::write(m_socket, boost::asio::buffer(bytes), error);
  return !error;
}

// Straight from the system, so that the fail-safe's time-out ends the wait
// (asio's own reads would poll again without limit).
bool LoopbackPeer::ReadToEnd(std::string& received) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(m_socket.native_handle(), buffer, sizeof buffer, 0);
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // A reset counts as an end too, since the connection is gone either way. Once the receive
    // time-out passes, recv fails with another error and the result is false; what arrived before
    // stays in received.
    if (got == 0 || errno == ECONNRESET) return true;
    if (errno != EINTR) return false;
  }
}

void LoopbackPeer::ShutdownSend() {
  boost::system::error_code ignored;
  m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

void LoopbackPeer::Close() {
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

std::string LowConnectBytes(const std::string& id) {
  return LowConnectBytes(static_cast<std::uint32_t>(id.size()), id);
}

std::string LowConnectBytes(std::uint32_t length, const std::string& id) {
  std::string bytes(1, '\x01');
  // Lowest byte first, so the id "ab" gives 01 02 00 00 00 and then its two letters. The length is
  // not checked against the id.
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((length >> shift) & 0xff);
  return bytes + id;
}

std::string ReadHanded(platform::TcpSocket& socket, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    const auto read =
        socket.ReadSome(bytes.data() + have, n - have,
                        platform::Deadline::Fixed(platform::TcpSocket::Clock::now() + std::chrono::seconds(60)));
    if (!read.ok()) break;
    have += read.bytes;
  }
  // Cuts off the zero bytes that were reserved but never filled when the connection ended early.
  bytes.resize(have);
  return bytes;
}
