#pragma once
// A reply that relays what another HTTP server answers: the browser's
// request goes upstream as HTTP/1.0 over TLS or plain TCP, redirects are
// followed and server errors (500, 503) retried, then the upstream status,
// its filtered headers and the body reach the browser. Text bodies pass
// through a PlaceholderReplacer; other bodies are streamed in chunks. Any
// failure before the head has gone out ends in the program folder's
// "network.html" (a download in a 502 that says why in kFailureHeader);
// one after it closes the browser connection.
//
// Safety: none of the browser's headers nor its body goes upstream, only the
// client's own User-Agent and Host, so nothing names the page host or holds
// the session (the Host, Cookie, Origin and Referer would); redirects go
// only to the allowed host, never from TLS to plain TCP, and at most kMaxHops
// redirects and retries together; upstream "Set-Cookie", "Server" and
// "Connection" lines are dropped in any letter case; the upstream head is
// bounded; connects and reads have time-outs. A TLS upstream speaks TLS 1.2
// or later and its certificate must chain to the set authorities alone and
// name its host.
//
// Every upstream handler runs on the browser connection's strand, as the
// connection's own handlers do, so the idle timer and the relay never touch
// the request at once; reads and browser writes alternate, so a slow browser
// slows the upstream read. A redirect or retry goes on as a new reply for the
// same request, with the placeholders, headers and cookies this one was given.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webui/PlaceholderReplacer.h"
#include "webui/Response.h"

class Request;

class ProxyResponse : public Response {
 public:
  static constexpr int kMaxHops = 5;
  static constexpr std::size_t kMaxHeadBytes = 65536;
  static constexpr std::size_t kChunkBytes = 8192;
  // Why a friend's file did not come, for the page's sentence: "unreachable"
  // (no connection to the address), "no-answer" (connected, nothing in
  // time), "refused" (the other end closed, or answered no usable head);
  // the web interface adds "not-connected", "offline" and "no-address".
  static constexpr const char* kFailureHeader = "X-Quorvel-Failure";

  struct Upstream {
    std::string host;
    // Decimal text: "80", "443" or any port.
    std::string port;
    // Path and query.
    std::string path;
    bool useTls = false;
  };

  struct Options {
    // Redirects may go only to this host (compared without letter case);
    // "" takes the first upstream's host.
    std::string allowedHost;
    // PEM file of the authorities a TLS upstream's certificate must chain
    // to; without one a TLS upstream is refused.
    std::string caFile;
    std::chrono::milliseconds connectTimeout{10000};
    // For every read and the request's write.
    std::chrono::milliseconds readTimeout{30000};
    // Headers set on the reply after the upstream's, replacing them.
    std::map<std::string, std::string> forcedHeaders;
    // A friend's file: of the upstream's headers only what a download needs
    // reaches the browser (its length, a type that cannot render as a page
    // or run as a script, and an attachment disposition with the file
    // name), nothing that navigates, frames, links or sets cookies.
    bool download = false;
    // The file name for the disposition; "" takes the upstream's.
    std::string downloadName;
  };

  ProxyResponse(const std::shared_ptr<Connection>& connection, Upstream upstream, std::shared_ptr<Request> request,
                Options options, int hops = 0);
  ~ProxyResponse() override;

  void SetReplacements(PlaceholderReplacer::Pairs replacements);
  void Start() override;
  void Cancel() override;

  // --- The pieces without I/O.
  // The text sent upstream: the request line with the browser's method and
  // the upstream's path, our User-Agent and the upstream's Host, an empty
  // line. Nothing else of the browser's request goes.
  static std::string BuildRequest(const Request& request, const Upstream& upstream);
  // Whether an upstream header line is relayed.
  static bool RelaysResponseHeader(const std::string& name, bool replacing);
  // A download's type: the upstream's media type when it only shows or
  // plays, else "application/octet-stream".
  static std::string DownloadContentType(const std::string& upstreamType);
  // "attachment; filename=\"...\"" for the last component of the name:
  // quotes, backslashes, control and bidirectional control characters and
  // (in the plain form) all but ASCII become "_"; a name beyond ASCII adds
  // filename*=UTF-8''... with the name percent-encoded.
  static std::string AttachmentDisposition(const std::string& name);
  // The file name of an upstream Content-Disposition, "" when it has none.
  static std::string DispositionFileName(const std::string& disposition);
  // Why a TLS upstream's certificate was refused, from OpenSSL's verify
  // result: "" when it was not, else a host name mismatch or an untrusted
  // certificate with OpenSSL's reason.
  static std::string CertificateProblem(long verifyResult);
  // "content-TYPE" -> "Content-Type".
  static std::string NormalizeHeaderName(const std::string& name);
  // The status line and header lines of an upstream head (continuation
  // lines joined); false when the status line is missing or malformed.
  static bool ParseHead(const std::string& head, int& status,
                        std::vector<std::pair<std::string, std::string>>& headers);
  // Where a Location leads from the current upstream; nothing when it is
  // unreadable, another host, or a step down from TLS.
  static std::optional<Upstream> RedirectTarget(const Upstream& current, const std::string& location,
                                                const std::string& allowedHost);

  // What an upstream head asks of this reply, given the upstream it came
  // from, the hops made before it and whether text bodies are rewritten.
  struct HeadPlan {
    enum class Kind {
      kMalformed,          // no readable status line
      kNoLocation,         // a redirect without a Location
      kRedirectRefused,    // to another host, down from TLS or unreadable
      kTooManyRedirects,
      kRedirect,           // to next
      kTooManyAttempts,    // a server error, and no hop left to retry it
      kRetry,              // a server error: the same upstream again
      kRelay,              // status, headers and body go to the browser
    };
    Kind kind = Kind::kMalformed;
    int status = 0;
    std::string location;
    std::optional<Upstream> next;
    // kRelay: the header lines relayed, in order; whether the body's text is
    // rewritten; the body's length when the upstream stated a trusted one.
    std::vector<std::pair<std::string, std::string>> headers;
    bool replaceText = false;
    std::optional<std::uint64_t> length;
    // kRelay: every header line as received; a download makes its own of them.
    std::vector<std::pair<std::string, std::string>> received;
  };
  static HeadPlan PlanHead(const std::string& head, const Upstream& current, const std::string& allowedHost, int hops,
                           bool replacing);

 private:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Tcp = boost::asio::ip::tcp;

  // TLS 1.2 or later, the set authorities and the host's name or address;
  // false after the error page when they cannot be set.
  bool SetUpTls();
  void HandleResolve(const boost::system::error_code& error, Tcp::resolver::results_type results);
  void HandleConnect(const boost::system::error_code& error);
  void HandleHandshake(const boost::system::error_code& error);
  void HandleWrite(const boost::system::error_code& error);
  void HandleReadHead(const boost::system::error_code& error, std::size_t bytes);
  // False when another reply or the error page takes over.
  bool HandleHead(const std::string& head);
  void ReadBody();
  void HandleBody(const boost::system::error_code& error, std::size_t bytes);
  void WriteToBrowser(std::string bytes, bool last);
  // The headers of a download, from the upstream's.
  void SetDownloadHeaders(const std::vector<std::pair<std::string, std::string>>& headers);
  void HandOver(Upstream next);
  void Fail(const std::string& logLine);
  void SendErrorPage();
  void SendDownloadFailure();
  void EndBrowserReply(bool complete);
  void CloseUpstream();
  void Arm(std::chrono::milliseconds limit);
  void Log(const std::string& line) const;
  std::string HostPort() const { return m_upstream.host + ":" + m_upstream.port; }

  template <typename Handler>
  auto OnStrand(Handler handler) {
    return boost::asio::bind_executor(m_strand, std::move(handler));
  }

  Strand m_strand;
  boost::asio::ssl::context m_tlsContext;
  boost::asio::ssl::stream<Tcp::socket> m_stream;
  Tcp::resolver m_resolver;
  boost::asio::steady_timer m_timer;
  Upstream m_upstream;
  std::shared_ptr<Request> m_request;
  Options m_options;
  int m_hops;
  boost::asio::streambuf m_readBuffer;
  // Kept for the next hop; the replacer holds the state of this hop's body.
  PlaceholderReplacer::Pairs m_replacements;
  PlaceholderReplacer m_replacer;
  bool m_replaceText = false;
  // Body bytes still expected when the upstream stated a length.
  std::optional<std::uint64_t> m_remaining;
  bool m_headSent = false;
  bool m_done = false;
  // This hop's connection was made; a time-out ended a wait of it.
  bool m_connected = false;
  bool m_timedOut = false;
  // Bumped by every Arm and by the end, so a stale expiry does nothing.
  std::uint64_t m_timerGeneration = 0;
};
