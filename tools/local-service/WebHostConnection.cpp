/*
 * Takes one connection through handshake, request, answer and close as a chain of asynchronous
 * steps, with Drop as the short way out on failure. Each handler holds a shared pointer to the
 * object, so it lives as long as a step is pending and goes away after the last. The buffer,
 * parser and response are members because the pending operations refer to them after the starting
 * method has returned.
 */
#include "tools/local-service/WebHostConnection.h"

#include <utility>

#include "base/Logger.h"

namespace localservice {

namespace http = boost::beast::http;

WebHostConnection::WebHostConnection(std::shared_ptr<const TemplateFolder> files, std::chrono::milliseconds timeout,
                                     boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls)
    : m_files(std::move(files)), m_timeout(timeout), m_stream(std::move(socket), tls) {}

// The object must already be owned by a shared_ptr, or shared_from_this throws.
void WebHostConnection::Start() {
  // Armed before the handshake begins, so that the handshake is timed as well.
  Arm();
  m_stream.async_handshake(boost::asio::ssl::stream_base::server,
                           [self = shared_from_this()](const boost::system::error_code& ec) {
                             if (ec) return self->Drop("TLS handshake", ec);
                             self->Read();
                           });
}

void WebHostConnection::Arm() { boost::beast::get_lowest_layer(m_stream).expires_after(m_timeout); }

void WebHostConnection::Read() {
  m_parser.emplace();
  // Both limits must be set before the read starts. Exceeding one ends the read with the error
  // that OnRead answers with 413.
  m_parser->header_limit(kMaxHeadBytes);
  m_parser->body_limit(kMaxBodyBytes);
  http::async_read(m_stream, m_buffer, *m_parser,
                   [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) { self->OnRead(ec); });
}

void WebHostConnection::OnRead(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::body_limit) {
    Log("LOCAL_SERVICE: web host: a request over the size limit");
    // The request was not fully parsed, so its version is not relied on; 10 stands for HTTP/1.0 in
    // Beast's numbering, as 11 does for HTTP/1.1.
    return Send(http::status::payload_too_large, "text/plain; charset=utf-8", "Payload Too Large\n", 10);
  }
  // No answer is sent here: either the time is used up or the client closed without sending a
  // request.
  if (ec == boost::beast::error::timeout || ec == http::error::end_of_stream) return Drop("request", ec);
  if (ec) {
    Log("LOCAL_SERVICE: web host: a malformed request: " + ec.message());
    return Send(http::status::bad_request, "text/plain; charset=utf-8", "Bad Request\n", 10);
  }
  const auto& request = m_parser->get();
  const TemplateReply reply = m_files->Answer(std::string(request.method_string()), std::string(request.target()));
  Send(static_cast<http::status>(reply.status), reply.contentType, reply.body, request.version());
}

void WebHostConnection::Send(http::status status, const std::string& type, std::string body, unsigned version) {
  m_response.emplace(status, version);
  m_response->set(http::field::server, "quorvel-local-service");
  m_response->set(http::field::content_type, type);
  m_response->set("X-Content-Type-Options", "nosniff");
  m_response->set(http::field::cache_control, "no-store");
  m_response->keep_alive(false);
  m_response->body() = std::move(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  m_response->prepare_payload();
  http::async_write(m_stream, *m_response,
                    [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                      if (ec) return self->Drop("answer", ec);
                      self->Close();
                    });
}

void WebHostConnection::Close() {
  // The result is ignored because the answer has already been written, and a client may close
  // without completing the TLS shutdown.
  m_stream.async_shutdown([self = shared_from_this()](const boost::system::error_code&) { self->CloseSocket(); });
}

void WebHostConnection::CloseSocket() {
  boost::system::error_code ignored;
  auto& socket = boost::beast::get_lowest_layer(m_stream).socket();
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void WebHostConnection::Drop(const char* step, const boost::system::error_code& ec) {
  // A client that closes between messages is ordinary, so it is not logged.
  if (ec != http::error::end_of_stream) {
    Log(std::string("LOCAL_SERVICE: web host: connection closed during the ") + step + ": " + ec.message());
  }
  // Skips the TLS shutdown that Close performs, since the stream has failed or run out of time.
  CloseSocket();
}

}  // namespace localservice
