#include "tests/support/TlsTestServer.h"

#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

namespace {

using tcp = boost::asio::ip::tcp;

}  // namespace

TlsTestServer::Options TlsTestServer::WithCertificateIn(const std::string& folder, std::string greeting) {
  Options options;
  options.certFile = folder + "/server-cert.pem";
  options.keyFile = folder + "/server-key.pem";
  options.greeting = std::move(greeting);
  return options;
}

TlsTestServer::TlsTestServer(Options options)
    : m_options(std::move(options)),
      m_context(boost::asio::ssl::context::tls_server),
      m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
  m_context.use_certificate_chain_file(m_options.certFile);
  m_context.use_private_key_file(m_options.keyFile, boost::asio::ssl::context::pem);
  if (m_options.configure) m_options.configure(m_context.native_handle());
  m_nPort = m_acceptor.local_endpoint().port();
  m_nListening = m_acceptor.native_handle();
  m_thread = std::thread([this] { Serve(); });
}

TlsTestServer::~TlsTestServer() {
  {
    // shutdown, not close: it wakes the blocked accept or read on the
    // server's thread without taking the descriptor away from under it.
    MutexLock lock(m_mutex);
    m_bStopping = true;
    if (m_nConnection >= 0) ::shutdown(m_nConnection, SHUT_RDWR);
  }
  ::shutdown(m_nListening, SHUT_RDWR);
  m_thread.join();
}

void TlsTestServer::Serve() {
  boost::system::error_code ec;
  boost::asio::ssl::stream<tcp::socket> stream(m_io, m_context);
  m_acceptor.accept(stream.lowest_layer(), ec);
  if (!ec) {
    MutexLock lock(m_mutex);
    m_nConnection = stream.lowest_layer().native_handle();
    // The destructor ran between accept and here: it could not wake us.
    if (m_bStopping) ::shutdown(m_nConnection, SHUT_RDWR);
  }
  if (!ec) {
    stream.handshake(boost::asio::ssl::stream_base::server, ec);
    SetHandshake(ec ? ec.message() : "ok");
  }
  if (!ec && !m_options.greeting.empty()) boost::asio::write(stream, boost::asio::buffer(m_options.greeting), ec);
  char chunk[16384];
  while (!ec) {
    std::size_t bytes = stream.read_some(boost::asio::buffer(chunk), ec);
    if (bytes == 0 || !m_options.answer) continue;
    std::string reply = m_options.answer(std::string(chunk, bytes));
    if (!reply.empty()) boost::asio::write(stream, boost::asio::buffer(reply), ec);
  }
  MutexLock lock(m_mutex);
  // Closed under the lock, so the destructor never shuts down a descriptor
  // number that something else has been given meanwhile.
  boost::system::error_code ignored;
  stream.lowest_layer().close(ignored);
  m_nConnection = -1;
  if (m_strHandshake.empty()) m_strHandshake = ec.message();
  m_bEnded = true;
  m_changed.notify_all();
}

void TlsTestServer::SetHandshake(const std::string& outcome) {
  MutexLock lock(m_mutex);
  m_strHandshake = outcome;
  m_changed.notify_all();
}

bool TlsTestServer::WaitEnded(std::chrono::milliseconds limit) {
  MutexLock lock(m_mutex);
  return lock.WaitFor(m_changed, limit, [&]() REQUIRES(m_mutex) { return m_bEnded; });
}

std::string TlsTestServer::Handshake() {
  MutexLock lock(m_mutex);
  return m_strHandshake;
}
