#pragma once
// One browser-side connection of the client web host: one bounded request
// over TLS, one answer, then the connection closes (the client speaks
// HTTP/1.0). Every step runs under the host's time-out, so a stalled client
// cannot hold a connection.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/local-service/TemplateFolder.h"

namespace localservice {

class WebHostConnection : public std::enable_shared_from_this<WebHostConnection> {
 public:
  static constexpr std::uint32_t kMaxHeadBytes = 16 * 1024;
  static constexpr std::uint64_t kMaxBodyBytes = 64 * 1024;

  WebHostConnection(std::shared_ptr<const TemplateFolder> files, std::chrono::milliseconds timeout,
                    boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);

  void Start();

 private:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  // One deadline for the rest of the exchange, set once, so that a client
  // trickling bytes gains no time.
  void Arm();
  void Read();
  void OnRead(const boost::system::error_code& ec);
  void Send(boost::beast::http::status status, const std::string& type, std::string body, unsigned version);
  void Close();
  void CloseSocket();
  void Drop(const char* step, const boost::system::error_code& ec);

  const std::shared_ptr<const TemplateFolder> m_files;
  const std::chrono::milliseconds m_timeout;
  boost::beast::ssl_stream<boost::beast::tcp_stream> m_stream;
  boost::beast::flat_buffer m_buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
  std::optional<Response> m_response;
};

}  // namespace localservice
