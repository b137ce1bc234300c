#pragma once
// One browser-side connection of the client web host: one bounded request,
// one answer, then the connection closes (the client speaks HTTP/1.0). The
// stream is a plain TCP stream or TLS over one; every step runs under the
// host's time-out, so a stalled client cannot hold a connection.
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/Logger.h"
#include "tools/local-service/TemplateFolder.h"

namespace localservice {

template <class Stream>
class WebHostConnection : public std::enable_shared_from_this<WebHostConnection<Stream>> {
 public:
  static constexpr std::uint32_t kMaxHeadBytes = 16 * 1024;
  static constexpr std::uint64_t kMaxBodyBytes = 64 * 1024;
  static constexpr bool kTls = !std::is_same_v<Stream, boost::beast::tcp_stream>;

  template <class... StreamArgs>
  WebHostConnection(std::shared_ptr<const TemplateFolder> files, std::chrono::milliseconds timeout,
                    StreamArgs&&... args)
      : m_files(std::move(files)), m_timeout(timeout), m_stream(std::forward<StreamArgs>(args)...) {}

  void Start() {
    Arm();
    if constexpr (kTls) {
      m_stream.async_handshake(boost::asio::ssl::stream_base::server,
                               [self = this->shared_from_this()](const boost::system::error_code& ec) {
                                 if (ec) return self->Drop("TLS handshake", ec);
                                 self->Read();
                               });
    } else {
      Read();
    }
  }

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  // One deadline for the rest of the exchange, set once, so that a client
  // trickling bytes gains no time.
  void Arm() { boost::beast::get_lowest_layer(m_stream).expires_after(m_timeout); }

  void Read() {
    m_parser.emplace();
    m_parser->header_limit(kMaxHeadBytes);
    m_parser->body_limit(kMaxBodyBytes);
    boost::beast::http::async_read(
        m_stream, m_buffer, *m_parser,
        [self = this->shared_from_this()](const boost::system::error_code& ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(const boost::system::error_code& ec) {
    namespace http = boost::beast::http;
    if (ec == http::error::header_limit || ec == http::error::body_limit) {
      Log("LOCAL_SERVICE: web host: a request over the size limit");
      return Send(http::status::payload_too_large, "text/plain; charset=utf-8", "Payload Too Large\n", 10);
    }
    if (ec == boost::beast::error::timeout || ec == http::error::end_of_stream) return Drop("request", ec);
    if (ec) {
      Log("LOCAL_SERVICE: web host: a malformed request: " + ec.message());
      return Send(http::status::bad_request, "text/plain; charset=utf-8", "Bad Request\n", 10);
    }
    const Request& request = m_parser->get();
    const TemplateReply reply =
        m_files->Answer(std::string(request.method_string()), std::string(request.target()));
    Send(static_cast<http::status>(reply.status), reply.contentType, reply.body, request.version());
  }

  void Send(boost::beast::http::status status, const std::string& type, std::string body, unsigned version) {
    namespace http = boost::beast::http;
    m_response.emplace(status, version);
    m_response->set(http::field::server, "quorvel-local-service");
    m_response->set(http::field::content_type, type);
    m_response->set("X-Content-Type-Options", "nosniff");
    m_response->set(http::field::cache_control, "no-store");
    m_response->keep_alive(false);
    m_response->body() = std::move(body);
    m_response->prepare_payload();
    http::async_write(m_stream, *m_response,
                      [self = this->shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        if (ec) return self->Drop("answer", ec);
                        self->Close();
                      });
  }

  void Close() {
    if constexpr (kTls) {
      m_stream.async_shutdown([self = this->shared_from_this()](const boost::system::error_code&) {
        self->CloseSocket();
      });
    } else {
      CloseSocket();
    }
  }

  void CloseSocket() {
    boost::system::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(m_stream).socket();
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void Drop(const char* step, const boost::system::error_code& ec) {
    if (ec != boost::beast::http::error::end_of_stream) {
      Log(std::string("LOCAL_SERVICE: web host: connection closed during the ") + step + ": " + ec.message());
    }
    CloseSocket();
  }

  const std::shared_ptr<const TemplateFolder> m_files;
  const std::chrono::milliseconds m_timeout;
  Stream m_stream;
  boost::beast::flat_buffer m_buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
  std::optional<Response> m_response;
};

using PlainWebHostConnection = WebHostConnection<boost::beast::tcp_stream>;
using TlsWebHostConnection = WebHostConnection<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

}  // namespace localservice
