#pragma once
// The base of every reply of the local web server: status, headers and body,
// the HTTP/1.1 text they make, the headers every reply carries, cookies, and
// the way to the connection, which the reply knows only weakly (a reply whose
// connection has gone is dropped).
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Connection;

// The completion of a write to the browser.
using WriteHandler = std::function<void(const boost::system::error_code&, std::size_t)>;

// "HTTP/1.1 " and the code's text; codes without a text of their own give 500's line.
std::string StatusLine(int code);
// "%a, %d %b %Y %H:%M:%S GMT" in English, of the given time or of now.
std::string HttpDate(std::optional<std::int64_t> unixTime = std::nullopt);

class Response : public std::enable_shared_from_this<Response> {
 public:
  explicit Response(std::weak_ptr<Connection> connection);
  virtual ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // Begins sending; called once by the connection.
  virtual void Start() = 0;
  // The connection has finished; a reply with work of its own stops it here.
  virtual void Cancel() {}
  // The reply is complete: the connection goes on to its next request or closes.
  virtual void Finish();
  // The head and the body as one text (the write sends the two without joining them).
  std::string Serialize() const;
  // The status line, the headers and cookies, and the empty line.
  std::string SerializeHead() const;
  virtual void AddStandardHeaders();

  // Always HttpOnly and SameSite=Strict: the pages' scripts never need the
  // session cookies, and another site's page must never send them along.
  void SetCookie(const std::string& name, const std::string& value, std::optional<std::int64_t> expiry,
                 const std::string& domain, const std::string& path);
  // The headers and cookies another reply to the same request was given
  // before it started (a relay that hands over to its next hop).
  void CopyHeadersAndCookies(const Response& other);
  // Only the cookies: an error page in place of a reply still opens the session it was to open.
  void CopyCookies(const Response& other);
  // Serializes the reply and writes it; completion runs when the write is done.
  void Send(WriteHandler completion);
  // Seconds since the reply was made.
  double ElapsedSeconds() const;

  int Status() const { return m_status; }
  void SetStatus(int status) { m_status = status; }
  void SetHeader(const std::string& name, const std::string& value) { m_headers[name] = value; }
  void RemoveHeader(const std::string& name) { m_headers.erase(name); }
  bool HasHeader(const std::string& name) const { return m_headers.count(name) != 0; }
  std::string Header(const std::string& name) const;
  const std::map<std::string, std::string>& Headers() const { return m_headers; }
  const std::vector<std::string>& Cookies() const { return m_cookies; }
  // The whole body, its pieces joined.
  std::string Body() const;
  std::size_t BodySize() const;
  void SetBody(std::string body);
  // The body as texts others keep too (the parts of a list kept for its
  // next read): written one after another as they are, never joined.
  void SetBodyPieces(std::vector<std::shared_ptr<const std::string>> pieces);
  void AppendBody(const std::string& bytes);
  bool IsCacheable() const { return m_cacheable; }
  void SetCacheable(bool cacheable) { m_cacheable = cacheable; }

  // The connection may serve another request after this reply: set by the
  // connection before Start. Send settles it: only a reply that states its
  // length keeps the connection ("Connection: keep-alive"), any other says close.
  void AllowKeepAlive(bool allow) { m_keepAlive = allow; }
  bool KeepsAlive() const { return m_keepAlive; }

 protected:
  std::shared_ptr<Connection> LockConnection() const { return m_connection.lock(); }

 private:
  void SettleConnectionHeader();

  int m_status = 200;
  // Ordered by name, so the header lines go out sorted.
  std::map<std::string, std::string> m_headers;
  // "Set-Cookie" values in the order they were set; each becomes its own line.
  std::vector<std::string> m_cookies;
  // Shared with a write in flight, so that the write needs no copy; changed
  // only when no write holds it. The pieces, if any, follow it.
  std::shared_ptr<std::string> m_body = std::make_shared<std::string>();
  std::vector<std::shared_ptr<const std::string>> m_pieces;
  std::weak_ptr<Connection> m_connection;
  std::chrono::steady_clock::time_point m_created;
  bool m_cacheable = false;
  bool m_keepAlive = false;
};
