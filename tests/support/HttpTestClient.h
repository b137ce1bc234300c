#pragma once
// A plain blocking HTTP/1.1 client on loopback for tests of the local web
// server: it sends whatever bytes a test gives it (pipelined requests,
// broken ones, one byte at a time) and reads the replies one by one.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct HttpReply {
  int status = 0;
  // Lower-case names; "set-cookie" values are in cookies instead.
  std::map<std::string, std::string> headers;
  std::vector<std::string> cookies;
  std::string body;

  std::string Header(const std::string& lowerName) const;
};

class HttpTestClient {
 public:
  using Milliseconds = std::chrono::milliseconds;
  static constexpr Milliseconds kDefaultLimit{10000};

  // Connects to 127.0.0.1:port; throws when it cannot.
  explicit HttpTestClient(std::uint16_t port);
  ~HttpTestClient();
  HttpTestClient(const HttpTestClient&) = delete;
  HttpTestClient& operator=(const HttpTestClient&) = delete;

  bool Send(const std::string& bytes);
  // Ends the sending side, as a client that wrote its last line and closed.
  void ShutdownSend();
  // One reply: the head, then Content-Length bytes (or all until the server
  // closes when it gives none). Nothing when the connection closes or the
  // limit passes first.
  std::optional<HttpReply> ReadReply(Milliseconds limit = kDefaultLimit);
  // Whether the server closes the connection within the limit (bytes read meanwhile are dropped).
  bool WaitClosed(Milliseconds limit = kDefaultLimit);

 private:
  enum class Received { kBytes, kClosed, kTimedOut };
  // Appends what one read brings; a connection error counts as closed.
  Received Receive(std::string& bytes, std::chrono::steady_clock::time_point deadline);
  // Reads more bytes into the buffer; false on close, error or time-out.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int m_fd = -1;
  std::string m_buffer;
};

// Stands for the server's port in a header line given to GetRequest.
constexpr const char* kPortPlaceholder = "{port}";
// "GET target HTTP/1.1", the header lines (kPortPlaceholder replaced by the
// port), "Host: 127.0.0.1:port" unless they have a Host of their own, an
// empty line.
std::string GetRequest(std::uint16_t port, const std::string& target, const std::vector<std::string>& headers = {});
// A browser's lines on the pages' own name with a page session, in one
// header string: "Host: pageHost:{port}", CR LF, "Cookie: sid=token". The
// cookie stays last, so a test may add cookies to it.
std::string PageSessionHeader(const std::string& pageHost, const std::string& token);
// One request on a new connection.
std::optional<HttpReply> HttpGet(std::uint16_t port, const std::string& target,
                                 const std::vector<std::string>& headers = {});
// "POST target" with a form body, as GetRequest does the rest.
std::string FormPostRequest(std::uint16_t port, const std::string& target, const std::string& form,
                            const std::vector<std::string>& headers = {});
std::optional<HttpReply> HttpPost(std::uint16_t port, const std::string& target, const std::string& form,
                                  const std::vector<std::string>& headers = {});
