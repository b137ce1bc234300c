#include "client/PortAcceptor.h"

#include "base/Logger.h"

namespace {
// After a failed accept; long enough not to spin, short enough not to be noticed.
constexpr std::chrono::milliseconds kAcceptRetry{100};
}  // namespace

PortAcceptor::PortAcceptor(boost::asio::io_context& io, std::string name)
    : m_io(io), m_name(std::move(name)), m_acceptor(io), m_retry(io) {}

bool PortAcceptor::Listen(int port, int backlog, std::string& error) {
  if (port < 0 || port > 65535) {
    error = "no such port";
    return false;
  }
  boost::system::error_code code;
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::tcp::v4(), static_cast<unsigned short>(port));
  boost::system::error_code ignored;
  if (m_acceptor.is_open()) m_acceptor.close(ignored);
  // Reusing the address only lets a restart bind over connections still
  // closing; a port another program listens on stays refused.
  m_acceptor.open(endpoint.protocol(), code);
  if (!code) m_acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), code);
  if (!code) m_acceptor.bind(endpoint, code);
  if (!code) m_acceptor.listen(backlog, code);
  if (!code) return true;
  error = code.message();
  m_acceptor.close(ignored);
  return false;
}

int PortAcceptor::Port() const {
  boost::system::error_code code;
  const auto endpoint = m_acceptor.local_endpoint(code);
  return code ? 0 : endpoint.port();
}

void PortAcceptor::Start(Accepted accepted) {
  m_accepted = std::move(accepted);
  AcceptNext();
}

void PortAcceptor::Close() {
  m_closed = true;
  boost::system::error_code ignored;
  m_retry.cancel();
  m_acceptor.close(ignored);
}

void PortAcceptor::AcceptNext() {
  if (m_closed) return;
  m_acceptor.async_accept(
      m_io, [self = shared_from_this()](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
        if (self->m_closed) return;
        if (error) {
          Log("Listeners: Error in accept on the " + self->m_name + " port: " + error.message());
          self->m_retry.expires_after(kAcceptRetry);
          self->m_retry.async_wait([self](const boost::system::error_code& waited) {
            if (!waited) self->AcceptNext();
          });
          return;
        }
        boost::system::error_code code;
        const auto remote = socket.remote_endpoint(code);
        // A peer gone between its accept and this call leaves nothing to serve.
        if (!code) self->m_accepted(std::move(socket), remote.address().to_string());
        self->AcceptNext();
      });
}
