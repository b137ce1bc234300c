/*
 * Listens for browser connections and hands each one to a WebHostConnection, which does the TLS
 * and HTTP work. Start binds and begins the first accept; from then on Accept renews itself from
 * its own handler until Stop closes the acceptor. Stop ends only the listener and the retry timer,
 * while connections already open run on by themselves and share ownership of the template folder.
 */
#include "tools/local-service/WebHost.h"

#include "base/Logger.h"
#include "tools/local-service/WebHostConnection.h"

namespace localservice {

WebHost::WebHost(boost::asio::io_context& io, boost::asio::ssl::context& tls, const LocalServiceSettings& settings)
    : m_tls(tls),
      m_settings(settings),
      m_files(std::make_shared<TemplateFolder>(settings.templatesDir)),
      m_acceptor(io),
      m_retry(io) {}

bool WebHost::Start(std::string& error) {
  try {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(m_settings.webHost),
                                            static_cast<unsigned short>(m_settings.webHttpsPort));
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_httpsPort = m_acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    error = std::string("web host cannot listen on ") + m_settings.webHost + ":" +
            std::to_string(m_settings.webHttpsPort) + ": " + e.what();
    return false;
  }
  Accept();
  return true;
}

void WebHost::Stop() {
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
  m_retry.cancel();
}

void WebHost::Accept() {
  m_acceptor.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
    // Reported when Stop closes the acceptor; no new accept is begun, which ends the loop.
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      Log("LOCAL_SERVICE: web host: accept failed: " + ec.message());
      // Waiting first keeps a lasting accept error from spinning the loop and flooding the log.
      m_retry.expires_after(m_settings.acceptRetryDelay);
      m_retry.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) Accept();
      });
      return;
    }
    // No pointer is kept here: the connection stays alive through the shared pointers its pending
    // handlers hold.
    std::make_shared<WebHostConnection>(m_files, m_settings.webTimeout, std::move(socket), m_tls)->Start();
    Accept();
  });
}

}  // namespace localservice
