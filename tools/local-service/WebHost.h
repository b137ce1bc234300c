#pragma once
// The service's client web host: serves the page templates and their
// assets (TemplateFolder) over HTTPS on the local service's I/O context.
// All its members are used on that context's thread.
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

  // Binds the port and starts accepting; false with a reason on failure.
  bool Start(std::string& error);
  void Stop();
  int HttpsPort() const { return m_httpsPort; }

 private:
  void Accept();

  boost::asio::ssl::context& m_tls;
  const LocalServiceSettings& m_settings;
  std::shared_ptr<const TemplateFolder> m_files;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_retry;
  int m_httpsPort = 0;
};

}  // namespace localservice
