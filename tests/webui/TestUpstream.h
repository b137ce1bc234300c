#pragma once
// A small upstream HTTP server for the web interface's tests, on a loopback
// port it holds until destroyed, plain or over TLS with the test certificates.
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace upstream_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One scripted answer per accepted connection: the pieces written one after
// another (with a short pause between, so they arrive in separate reads),
// then the close; or, when hang is set, nothing until the client gives up.
struct Answer {
  std::vector<std::string> pieces;
  bool hang = false;
};

inline Answer Reply(const std::string& head, const std::string& body = "") { return {{head + "\r\n" + body}}; }

// The certificate and key come from the folder given at construction ("" for
// plain only), "server" or another name's "-cert.pem" and "-key.pem".
class Upstream {
 public:
  Upstream(bool tls, std::vector<Answer> script, const std::string& certsDir = "",
           const std::string& certName = "server")
      : m_tls(tls),
        m_context(asio::ssl::context::tls_server),
        m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}),
        m_script(std::move(script)) {
    if (tls) {
      m_context.use_certificate_chain_file(certsDir + "/" + certName + "-cert.pem");
      m_context.use_private_key_file(certsDir + "/" + certName + "-key.pem", asio::ssl::context::pem);
    }
    m_listening = m_acceptor.native_handle();
    m_thread = std::thread([this] { Serve(); });
  }
  ~Upstream() {
    {
      MutexLock lock(m_mutex);
      m_stopping = true;
      if (m_connection >= 0) ::shutdown(m_connection, SHUT_RDWR);
    }
    ::shutdown(m_listening, SHUT_RDWR);
    m_thread.join();
  }

  std::string Port() const { return std::to_string(m_acceptor.local_endpoint().port()); }
  std::vector<std::string> Requests() {
    MutexLock lock(m_mutex);
    return m_requests;
  }

 private:
  void Serve() {
    for (const Answer& answer : m_script) {
      asio::ssl::stream<tcp::socket> stream(m_io, m_context);
      boost::system::error_code error;
      m_acceptor.accept(stream.lowest_layer(), error);
      if (error) return;
      {
        MutexLock lock(m_mutex);
        if (m_stopping) return;
        m_connection = stream.lowest_layer().native_handle();
      }
      if (m_tls) stream.handshake(asio::ssl::stream_base::server, error);
      asio::streambuf head;
      if (!error) {
        const std::size_t bytes = m_tls ? asio::read_until(stream, head, "\r\n\r\n", error)
                                        : asio::read_until(stream.next_layer(), head, "\r\n\r\n", error);
        MutexLock lock(m_mutex);
        m_requests.emplace_back(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + bytes);
      }
      for (std::string piece : answer.pieces) {
        if (error) break;
        for (std::size_t at; (at = piece.find("{port}")) != std::string::npos;) piece.replace(at, 6, Port());
        if (m_tls) {
          asio::write(stream, asio::buffer(piece), error);
        } else {
          asio::write(stream.next_layer(), asio::buffer(piece), error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Hanging: wait for the client to close.
      char byte;
      while (answer.hang && !error) stream.next_layer().read_some(asio::buffer(&byte, 1), error);
      MutexLock lock(m_mutex);
      boost::system::error_code ignored;
      stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      stream.next_layer().close(ignored);
      m_connection = -1;
    }
  }

  const bool m_tls;
  asio::io_context m_io;
  asio::ssl::context m_context;
  tcp::acceptor m_acceptor;
  std::vector<Answer> m_script;
  int m_listening = -1;
  Mutex m_mutex;
  int m_connection GUARDED_BY(m_mutex) = -1;
  bool m_stopping GUARDED_BY(m_mutex) = false;
  std::vector<std::string> m_requests GUARDED_BY(m_mutex);
  std::thread m_thread;
};

}  // namespace upstream_test
