#include "tools/local-service/WebHost.h"

#include "base/Logger.h"
#include "tools/local-service/WebHostConnection.h"

namespace localservice {

WebHost::WebHost(boost::asio::io_context& io, boost::asio::ssl::context& tls, const LocalServiceSettings& settings)
    : m_io(io),
      m_tls(tls),
      m_settings(settings),
      m_files(std::make_shared<TemplateFolder>(settings.templatesDir)),
      m_http(io),
      m_https(io) {
  m_https.tls = true;
}

bool WebHost::Start(std::string& error) {
  return Listen(m_http, m_settings.webHttpPort, m_httpPort, error) &&
         Listen(m_https, m_settings.webHttpsPort, m_httpsPort, error);
}

bool WebHost::Listen(Listener& listener, int port, int& bound, std::string& error) {
  try {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(m_settings.webHost),
                                            static_cast<unsigned short>(port));
    listener.acceptor.open(endpoint.protocol());
    listener.acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    listener.acceptor.bind(endpoint);
    listener.acceptor.listen();
    bound = listener.acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    error = std::string("web host cannot listen on ") + m_settings.webHost + ":" + std::to_string(port) + ": " +
            e.what();
    return false;
  }
  Accept(listener);
  return true;
}

void WebHost::Stop() {
  for (Listener* listener : {&m_http, &m_https}) {
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
}

void WebHost::Accept(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](const boost::system::error_code& ec,
                                                   boost::asio::ip::tcp::socket socket) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      Log("LOCAL_SERVICE: web host: accept failed: " + ec.message());
      listener.retry.expires_after(m_settings.acceptRetryDelay);
      listener.retry.async_wait([this, &listener](const boost::system::error_code& waited) {
        if (!waited) Accept(listener);
      });
      return;
    }
    if (listener.tls) {
      std::make_shared<TlsWebHostConnection>(m_files, m_settings.webTimeout, std::move(socket), m_tls)->Start();
    } else {
      std::make_shared<PlainWebHostConnection>(m_files, m_settings.webTimeout, std::move(socket))->Start();
    }
    Accept(listener);
  });
}

}  // namespace localservice
