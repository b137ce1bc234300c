#pragma once
// A server for one TLS connection on a loopback port that it holds from
// construction on: the handshake, a greeting written at once, then the
// answers it makes to what it reads, until either end closes. Tests use it
// where the local service has no setting for what they need.
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

#include "platform/Mutex.h"

class TlsTestServer {
 public:
  struct Options {
    std::string certFile;
    std::string keyFile;
    // Written right after the handshake.
    std::string greeting;
    // Given each run of bytes read; returns the bytes to write back ("" for none).
    std::function<std::string(const std::string&)> answer;
    // Adjusts the context before the server starts (protocol versions, ciphers).
    std::function<void(SSL_CTX*)> configure;
  };

  // Options with the folder's "server-cert.pem" and "server-key.pem".
  static Options WithCertificateIn(const std::string& folder, std::string greeting = "");

  explicit TlsTestServer(Options options);
  // Ends the connection if the client has not, and waits for the server's thread.
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int Port() const { return m_nPort; }
  // True once the connection is over (client closed, handshake failed, ...);
  // false when that has not happened within the limit.
  bool WaitEnded(std::chrono::milliseconds limit);
  // The handshake's outcome: "" while none has ended, "ok", or the error's text.
  std::string Handshake();

 private:
  void Serve();
  void SetHandshake(const std::string& outcome);

  Options m_options;
  boost::asio::io_context m_io;
  boost::asio::ssl::context m_context;
  boost::asio::ip::tcp::acceptor m_acceptor;
  int m_nPort = 0;
  int m_nListening = -1;

  Mutex m_mutex;
  std::condition_variable m_changed;
  // The accepted socket, for the destructor to shut down; -1 before and after.
  int m_nConnection GUARDED_BY(m_mutex) = -1;
  bool m_bStopping GUARDED_BY(m_mutex) = false;
  bool m_bEnded GUARDED_BY(m_mutex) = false;
  std::string m_strHandshake GUARDED_BY(m_mutex);

  std::thread m_thread;
};
