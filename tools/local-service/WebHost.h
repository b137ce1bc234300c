#pragma once
// The service's client web host: serves the page templates and their
// assets (TemplateFolder) over HTTP and HTTPS on the local service's I/O
// context. All its members are used on that context's thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "tools/local-service/LocalServiceSettings.h"
#include "tools/local-service/TemplateFolder.h"

namespace localservice {

class WebHost {
 public:
  WebHost(boost::asio::io_context& io, boost::asio::ssl::context& tls, const LocalServiceSettings& settings);

  // Binds both ports and starts accepting; false with a reason on failure.
  bool Start(std::string& error);
  void Stop();
  int HttpPort() const { return m_httpPort; }
  int HttpsPort() const { return m_httpsPort; }

 private:
  struct Listener {
    explicit Listener(boost::asio::io_context& io) : acceptor(io), retry(io) {}
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer retry;
    bool tls = false;
  };

  bool Listen(Listener& listener, int port, int& bound, std::string& error);
  void Accept(Listener& listener);

  boost::asio::io_context& m_io;
  boost::asio::ssl::context& m_tls;
  const LocalServiceSettings& m_settings;
  std::shared_ptr<const TemplateFolder> m_files;
  Listener m_http;
  Listener m_https;
  int m_httpPort = 0;
  int m_httpsPort = 0;
};

}  // namespace localservice
