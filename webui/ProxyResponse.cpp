/*
 * Fetches a page or file from an upstream server and relays it to the browser over a Connection.
 * Work passes through a chain of handlers on the connection's strand: resolve, connect, an
 * optional TLS handshake, write the request, read the head, then body reads alternating with
 * browser writes. PlanHead judges the head without any I/O, and HandleHead acts on the verdict,
 * either relaying or putting another response in this one's place after a redirect, retry or
 * failure. The handlers share m_done, one timer and m_readBuffer; once m_done is set, late
 * upstream completions return without acting.
 */
#include "webui/ProxyResponse.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/Text.h"
#include "base/Version.h"
#include "platform/BidiControls.h"
#include "platform/Utf8.h"
#include "webui/Connection.h"
#include "webui/FileResponse.h"
#include "webui/Request.h"
#include "webui/TextResponse.h"
#include "webui/WebController.h"
#include "webui/WebLogLevel.h"

namespace asio = boost::asio;

namespace {

// An empty string is not a number here, so an empty port or status code is refused by the callers.
// The lambda takes unsigned char because isdigit is undefined for negative values.
bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Parses only and looks nothing up; IPv4 and IPv6 text both count.
bool IsIpLiteral(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

}  // namespace

ProxyResponse::ProxyResponse(const std::shared_ptr<Connection>& connection, Upstream upstream,
                             std::shared_ptr<Request> request, Options options, int hops)
    : Response(connection),
      m_strand(connection->GetStrand()),
      m_tlsContext(asio::ssl::context::tls_client),
      m_stream(m_strand, m_tlsContext),
      m_resolver(m_strand),
      m_timer(m_strand),
      m_upstream(std::move(upstream)),
      m_request(std::move(request)),
      m_options(std::move(options)),
      m_hops(hops),
      m_readBuffer(kMaxHeadBytes),
      m_replacer({}) {
  // Reads the member, since the parameter has been moved from. HandOver passes m_options on, so
  // every later hop is still held to the host fixed here and not to the host of the hop before it.
  if (m_options.allowedHost.empty()) m_options.allowedHost = m_upstream.host;
}

ProxyResponse::~ProxyResponse() = default;

// Must be called before the head arrives, because HandleHead asks the replacer whether there is
// anything to replace. The pairs are also kept on their own so that HandOver can give the next hop
// a fresh replacer with no held text.
void ProxyResponse::SetReplacements(PlaceholderReplacer::Pairs replacements) {
  m_replacements = std::move(replacements);
  m_replacer = PlaceholderReplacer(m_replacements);
}

void ProxyResponse::Log(const std::string& line) const {
  if (const auto connection = LockConnection()) connection->Log(line);
}

// The shared pointer captured here and in the later handlers keeps this object alive while an
// operation is pending. It needs an owner that is already a shared_ptr, so this cannot run from
// the constructor.
void ProxyResponse::Start() {
  asio::dispatch(m_strand, [self = std::static_pointer_cast<ProxyResponse>(shared_from_this())] {
    if (!self->LockConnection() || self->m_done) return;
    // On false, SetUpTls has already gone through Fail, so there is nothing left to report.
    if (self->m_upstream.useTls && !self->SetUpTls()) return;
    // One limit covers both the name lookup and the connection attempts: HandleResolve does not
    // arm the timer again.
    self->Arm(self->m_options.connectTimeout);
    self->m_resolver.async_resolve(
        self->m_upstream.host, self->m_upstream.port,
        self->OnStrand([self](const boost::system::error_code& error, Tcp::resolver::results_type results) {
          self->HandleResolve(error, std::move(results));
        }));
  });
}

// Returns false only after calling Fail. It has to run before the handshake, which is where
// OpenSSL applies the version, authorities and name set here.
bool ProxyResponse::SetUpTls() {
  SSL* ssl = m_stream.native_handle();
  // On the stream itself: it took its versions from the context when it was made.
  SSL_set_min_proto_version(ssl, TLS1_2_VERSION);
  boost::system::error_code error;
  m_stream.set_verify_mode(asio::ssl::verify_peer, error);
  // Only the authorities named: the system's store would trust any public CA for the host.
  if (m_options.caFile.empty()) {
    Fail("ProxyResponse: No certification authorities for " + HostPort() + ": none is set");
    return false;
  }
  // Loading after the stream was made still works, because OpenSSL looks up the context's
  // certificate store when it verifies, whereas the protocol versions were copied into the stream.
  m_tlsContext.load_verify_file(m_options.caFile, error);
  if (error) {
    Fail("ProxyResponse: No certification authorities for " + HostPort() + " in " + m_options.caFile + ": " +
         error.message());
    return false;
  }
  // OpenSSL's own check of the name or address, so that a mismatch is told apart from an untrusted chain.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A certificate name such as "w*.host" no longer matches, while a whole-label wildcard such as
  // "*.host" still does.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address is compared with the certificate's address entries and sends no server name, since
  // that TLS extension carries DNS names only. A DNS name needs both calls to succeed: one sets
  // the check, the other tells the server which certificate to present.
  const bool named = IsIpLiteral(m_upstream.host) ? X509_VERIFY_PARAM_set1_ip_asc(param, m_upstream.host.c_str()) == 1
                                                  : SSL_set1_host(ssl, m_upstream.host.c_str()) == 1 &&
                                                        SSL_set_tlsext_host_name(ssl, m_upstream.host.c_str()) == 1;
  if (!named) {
    Fail("ProxyResponse: Cannot check the certificate of " + HostPort() + ": the host name is not usable");
    return false;
  }
  return true;
}

// An empty result means that the certificate was not the cause, and HandleHandshake then logs the
// transport error alone.
std::string ProxyResponse::CertificateProblem(long verifyResult) {
  if (verifyResult == X509_V_OK) return "";
  if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH || verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return "host name mismatch: the certificate was not issued for this host";
  }
  return std::string("certificate not trusted: ") + X509_verify_cert_error_string(verifyResult);
}

// Sets m_done before closing, so the handlers that the close aborts see it and return instead of
// taking the failure path and building an error page.
void ProxyResponse::Cancel() {
  asio::dispatch(m_strand, [self = std::static_pointer_cast<ProxyResponse>(shared_from_this())] {
    self->m_done = true;
    self->CloseUpstream();
  });
}

// May be called more than once, as when WriteToBrowser closes before the last write and
// EndBrowserReply closes again. It drops the socket without a TLS shutdown exchange.
void ProxyResponse::CloseUpstream() {
  // Cancelling cannot call back a timer completion that is already queued; the new number makes
  // that one return at once.
  ++m_timerGeneration;
  m_timer.cancel();
  m_resolver.cancel();
  boost::system::error_code ignored;
  m_stream.lowest_layer().close(ignored);
}

// Replaces the running limit, so at most one is in force. If limit 4 has expired and its handler
// is queued when the next step arms limit 5, the handler finds 4 against 5 and leaves the new step
// alone.
void ProxyResponse::Arm(std::chrono::milliseconds limit) {
  const std::uint64_t generation = ++m_timerGeneration;
  m_timer.expires_after(limit);
  m_timer.async_wait(OnStrand([self = std::static_pointer_cast<ProxyResponse>(shared_from_this()),
                               generation](const boost::system::error_code& error) {
    if (error || generation != self->m_timerGeneration || self->m_done) return;
    self->Log("ProxyResponse: Timed out waiting for " + self->HostPort());
    // Set before the close, because the failure path that the close sets off reads it to tell a
    // silent upstream from one that refused.
    self->m_timedOut = true;
    // The pending operation completes with an error and takes the failure path.
    self->m_resolver.cancel();
    boost::system::error_code ignored;
    self->m_stream.lowest_layer().close(ignored);
  }));
}

void ProxyResponse::HandleResolve(const boost::system::error_code& error, Tcp::resolver::results_type results) {
  if (!LockConnection() || m_done) return;
  if (error) return Fail("ProxyResponse: Failed to resolve " + HostPort() + ": " + error.message());
  // Tries the resolved addresses in turn until one accepts, all within the limit armed in Start.
  asio::async_connect(m_stream.lowest_layer(), results,
                      OnStrand([self = std::static_pointer_cast<ProxyResponse>(shared_from_this())](
                                   const boost::system::error_code& connectError, const Tcp::endpoint&) {
                        self->HandleConnect(connectError);
                      }));
}

void ProxyResponse::HandleConnect(const boost::system::error_code& error) {
  if (!LockConnection() || m_done) return;
  if (error) return Fail("ProxyResponse: Failed to connect to " + HostPort() + ": " + error.message());
  // Set before the handshake, so that a TLS failure is reported as refused and not as unreachable.
  m_connected = true;
  // Ports are compared as text. With TLS, "443" is left out of the note and "8443" is shown as
  // ":8443".
  const bool defaultPort = m_upstream.port == (m_upstream.useTls ? "443" : "80");
  boost::system::error_code ignored;
  const auto peer = m_stream.lowest_layer().remote_endpoint(ignored);
  if (m_request) {
    m_request->SetUpstreamNote(std::string("-> ") + (m_upstream.useTls ? "https" : "http") + "://" + m_upstream.host +
                               (defaultPort ? "" : ":" + m_upstream.port) + m_upstream.path + " (" +
                               peer.address().to_string() + ")");
  }
  // A plain connection joins the TLS path here with an empty error, so the request is sent from a
  // single place.
  if (!m_upstream.useTls) return HandleHandshake({});
  Arm(m_options.connectTimeout);
  m_stream.async_handshake(asio::ssl::stream_base::client,
                           OnStrand([self = std::static_pointer_cast<ProxyResponse>(shared_from_this())](
                                        const boost::system::error_code& handshakeError) {
                             self->HandleHandshake(handshakeError);
                           }));
}

void ProxyResponse::HandleHandshake(const boost::system::error_code& error) {
  if (!LockConnection() || m_done) return;
  if (error) {
    // OpenSSL keeps the verification result after the handshake fails, which gives a clearer
    // reason than the general handshake error.
    const std::string problem = CertificateProblem(SSL_get_verify_result(m_stream.native_handle()));
    return Fail("ProxyResponse: Failed to connect to " + HostPort() + ": " + error.message() +
                (problem.empty() ? "" : " (" + problem + ")"));
  }
  // The write buffer only points at this text, so the completion handler shares ownership of it
  // until the whole request has been written.
  auto text = std::make_shared<std::string>(
      m_request ? BuildRequest(*m_request, m_upstream) : std::string());
  Arm(m_options.readTimeout);
  auto done = OnStrand([self = std::static_pointer_cast<ProxyResponse>(shared_from_this()), text](
                           const boost::system::error_code& writeError, std::size_t) {
    self->HandleWrite(writeError);
  });
  if (m_upstream.useTls) {
    asio::async_write(m_stream, asio::buffer(*text), std::move(done));
  } else {
    // Without TLS, the socket beneath the stream is used directly; the TLS layer would refuse data
    // before a handshake.
    asio::async_write(m_stream.next_layer(), asio::buffer(*text), std::move(done));
  }
}

void ProxyResponse::HandleWrite(const boost::system::error_code& error) {
  if (!LockConnection() || m_done) return;
  if (error) return Fail("ProxyResponse: Error writing to " + HostPort() + ": " + error.message());
  Arm(m_options.readTimeout);
  // The byte count passed on ends with the blank line. The read may have taken in more than that,
  // and the surplus stays in m_readBuffer as the start of the body.
  auto done = OnStrand([self = std::static_pointer_cast<ProxyResponse>(shared_from_this())](
                           const boost::system::error_code& readError, std::size_t bytes) {
    self->HandleReadHead(readError, bytes);
  });
  // The buffer's limit bounds the head: a longer one fails the read.
  if (m_upstream.useTls) {
    asio::async_read_until(m_stream, m_readBuffer, "\r\n\r\n", std::move(done));
  } else {
    asio::async_read_until(m_stream.next_layer(), m_readBuffer, "\r\n\r\n", std::move(done));
  }
}

void ProxyResponse::HandleReadHead(const boost::system::error_code& error, std::size_t bytes) {
  if (!LockConnection() || m_done) return;
  // This error means that the buffer filled up before a blank line was found.
  if (error == asio::error::not_found) return Fail("ProxyResponse: Header block too large from " + HostPort());
  // A close before the blank line is let through with an empty head, which ParseHead rejects, so
  // it ends as a head that could not be parsed.
  if (error && error != asio::error::eof) return Fail("ProxyResponse: error: " + error.message());
  std::string head;
  if (!error) {
    head.assign(asio::buffers_begin(m_readBuffer.data()), asio::buffers_begin(m_readBuffer.data()) + bytes);
    // Consumes the head alone; ReadBody expects whatever remains to be body bytes.
    m_readBuffer.consume(bytes);
  }
  if (!HandleHead(head)) return;
  AddStandardHeaders();
  // Forced headers come after the relayed and the standard ones, so the caller's values are the
  // last to be set.
  for (const auto& [name, value] : m_options.forcedHeaders) SetHeader(name, value);
  // A length may be announced only when it will be kept. Replacement changes the size, and a
  // 19-digit length passes the digit check in SetDownloadHeaders but leaves m_remaining unset, so
  // the header is taken out again here.
  if (m_replaceText || !m_remaining) RemoveHeader("Content-Length");
  // Set before the write starts, since even a failed write may have put bytes on the wire. From
  // here on, Fail cuts the reply short instead of swapping in an error page.
  m_headSent = true;
  Send(OnStrand([self = std::static_pointer_cast<ProxyResponse>(shared_from_this())](
                    const boost::system::error_code& writeError, std::size_t) {
    if (writeError) return self->EndBrowserReply(false);
    self->ReadBody();
  }));
}

// Returns true only when the body is to be relayed. In every other case Fail or HandOver has
// already set another response in motion, and the caller must not touch the reply again.
bool ProxyResponse::HandleHead(const std::string& head) {
  using Kind = HeadPlan::Kind;
  HeadPlan plan = PlanHead(head, m_upstream, m_options.allowedHost, m_hops, !m_replacer.Empty());
  switch (plan.kind) {
    case Kind::kMalformed:
      Fail("Couldn't parse headers " + HostPort());
      return false;
    case Kind::kNoLocation:
      Fail("Redirect without Location header " + HostPort());
      return false;
    case Kind::kRedirectRefused:
      Fail("Redirect refused: '" + plan.location + "' " + HostPort());
      return false;
    case Kind::kTooManyRedirects:
      Fail("Too many redirects " + HostPort());
      return false;
    case Kind::kRedirect:
      if (GetWebLogLevel() >= 1) Log("Redirect received!");
      HandOver(std::move(*plan.next));
      return false;
    case Kind::kTooManyAttempts:
      if (GetWebLogLevel() >= 1) Log("Error Retry");
      Fail("Too many attempts to contact " + HostPort());
      return false;
    case Kind::kRetry:
      if (GetWebLogLevel() >= 1) Log("Error Retry");
      // The same upstream is asked again at once over a new connection, with the hop count one
      // higher.
      HandOver(m_upstream);
      return false;
    case Kind::kRelay:
      break;
  }
  SetStatus(plan.status);
  m_replaceText = plan.replaceText;
  // A download takes its few headers from everything received, whereas a page gets the list that
  // PlanHead has filtered.
  if (m_options.download) {
    SetDownloadHeaders(plan.received);
  } else {
    for (const auto& [name, value] : plan.headers) SetHeader(name, value);
  }
  m_remaining = plan.length;
  return true;
}

// Decides from its arguments alone, in a fixed order: malformed head, redirect, server error,
// relay. Redirects and retries draw on the same hop count, so a mixture of the two ends at
// kMaxHops as well.
ProxyResponse::HeadPlan ProxyResponse::PlanHead(const std::string& head, const Upstream& current,
                                                const std::string& allowedHost, int hops, bool replacing) {
  using Kind = HeadPlan::Kind;
  HeadPlan plan;
  std::vector<std::pair<std::string, std::string>> headers;
  if (!ParseHead(head, plan.status, headers)) return plan;
  // Names are compared exactly. That works because ParseHead has put them all in the form
  // "Content-Type".
  const auto find = [&headers](const std::string& name) -> const std::string* {
    for (const auto& [key, value] : headers) {
      if (key == name) return &value;
    }
    return nullptr;
  };
  const int status = plan.status;
  // Other 3xx codes, 304 among them, fall through and are relayed as they are.
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    const std::string* location = find("Location");
    if (!location) {
      plan.kind = Kind::kNoLocation;
      return plan;
    }
    plan.location = *location;
    // The target is checked before the hop count, so a forbidden target is reported as refused
    // even on the last hop.
    plan.next = RedirectTarget(current, *location, allowedHost);
    if (!plan.next) {
      plan.kind = Kind::kRedirectRefused;
    } else if (hops + 1 > kMaxHops) {
      plan.kind = Kind::kTooManyRedirects;
      plan.next.reset();
    } else {
      plan.kind = Kind::kRedirect;
    }
    return plan;
  }
  if (status == 500 || status == 503) {
    // With hops equal to kMaxHops, the upstream's error ends in Fail and its body is not shown;
    // below that, the request is repeated.
    plan.kind = hops + 1 > kMaxHops ? Kind::kTooManyAttempts : Kind::kRetry;
    return plan;
  }
  plan.kind = Kind::kRelay;
  // Only text has its placeholders replaced; other bodies keep their bytes and their length.
  const std::string* type = find("Content-Type");
  // A missing type counts as text. "Text/HTML; charset=utf-8" qualifies after lower-casing,
  // "application/json" does not.
  plan.replaceText = replacing && (!type || AsciiLower(*type).rfind("text/", 0) == 0);
  const std::string* length = find("Content-Length");
  for (const auto& [name, value] : headers) {
    if (RelaysResponseHeader(name, plan.replaceText) && !(name == "Content-Length" && !IsDigits(value))) {
      plan.headers.emplace_back(name, value);
    }
  }
  // A length that is not a plain number is not trusted: the body then runs to the upstream's close.
  if (length && !plan.replaceText && IsDigits(*length) && length->size() <= 18) {
    plan.length = std::strtoull(length->c_str(), nullptr, 10);
  }
  // Moved last, because the type and length pointers used above point into this list.
  plan.received = std::move(headers);
  return plan;
}

// Lets through only the length, the type and the file name, each checked or rebuilt. A name given
// in the options wins over the upstream's, and a missing type becomes a plain byte stream through
// DownloadContentType.
void ProxyResponse::SetDownloadHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string type;
  std::string name = m_options.downloadName;
  for (const auto& [key, value] : headers) {
    if (key == "Content-Length" && IsDigits(value)) SetHeader(key, value);
    if (key == "Content-Type") type = value;
    if (key == "Content-Disposition" && name.empty()) name = DispositionFileName(value);
  }
  SetHeader("Content-Type", DownloadContentType(type));
  SetHeader("Content-Disposition", AttachmentDisposition(name));
}

// Ends this hop before the next one exists, so that nothing still pending here can act on the
// connection afterwards. The request and options are shared or copied, not moved, because this
// object may outlive the exchange in its pending handlers.
void ProxyResponse::HandOver(Upstream next) {
  CloseUpstream();
  m_done = true;
  const auto connection = LockConnection();
  if (!connection) return;
  auto reply = std::make_shared<ProxyResponse>(connection, std::move(next), m_request, m_options, m_hops + 1);
  // The page is the same whichever hop brings it: its values and the cookies set for it go along.
  reply->SetReplacements(m_replacements);
  reply->CopyHeadersAndCookies(*this);
  connection->SetResponse(std::move(reply));
}

void ProxyResponse::ReadBody() {
  if (!LockConnection() || m_done) return;
  // What the head's read brought along goes out first.
  if (m_readBuffer.size() > 0) return HandleBody({}, 0);
  // Reached when a length of 0 was announced and nothing followed the head. Reading would only
  // wait for the upstream to close.
  if (m_remaining && *m_remaining == 0) return EndBrowserReply(true);
  Arm(m_options.readTimeout);
  auto done = OnStrand([self = std::static_pointer_cast<ProxyResponse>(shared_from_this())](
                           const boost::system::error_code& error, std::size_t bytes) {
    self->HandleBody(error, bytes);
  });
  std::size_t want = kChunkBytes;
  // Never asks for more than the body has left: with 100 bytes remaining, a read is limited to 100
  // or to kChunkBytes, whichever is smaller.
  if (m_remaining) want = static_cast<std::size_t>(std::min<std::uint64_t>(*m_remaining, kChunkBytes));
  if (want == 0) want = 1;
  auto buffers = m_readBuffer.prepare(want);
  const auto commit = [self = std::static_pointer_cast<ProxyResponse>(shared_from_this()),
                       done = std::move(done)](const boost::system::error_code& error, std::size_t bytes) mutable {
    // Bytes read into a prepared area become readable only once committed, so this must come
    // before HandleBody looks at the buffer.
    self->m_readBuffer.commit(bytes);
    done(error, bytes);
  };
  if (m_upstream.useTls) {
    m_stream.async_read_some(buffers, OnStrand(std::move(commit)));
  } else {
    m_stream.next_layer().async_read_some(buffers, OnStrand(std::move(commit)));
  }
}

void ProxyResponse::HandleBody(const boost::system::error_code& error, std::size_t) {
  if (!LockConnection() || m_done) return;
  std::string chunk(asio::buffers_begin(m_readBuffer.data()), asio::buffers_end(m_readBuffer.data()));
  m_readBuffer.consume(chunk.size());
  if (m_remaining) {
    // Bytes past the announced length are dropped. With 10 remaining and 14 received, 10 go on and
    // the count reaches 0, which makes this the last chunk.
    if (chunk.size() > *m_remaining) chunk.resize(static_cast<std::size_t>(*m_remaining));
    *m_remaining -= chunk.size();
  }
  // A TLS upstream that closes without its close notify ends the body as well.
  const bool ended = error == asio::error::eof || error == asio::ssl::error::stream_truncated;
  // Any other error loses the current chunk and ends the reply as incomplete, since an error page
  // can no longer replace a head already sent.
  if (error && !ended) {
    Log("ProxyResponse: error: " + error.message());
    return EndBrowserReply(false);
  }
  if (m_replaceText) chunk = m_replacer.Feed(chunk);
  if (ended) {
    // Must follow Feed. Bytes held back as a possible placeholder start would otherwise be missing
    // from the end of the page.
    if (m_replaceText) chunk += m_replacer.Finish();
    const bool complete = !m_remaining || *m_remaining == 0;
    if (!complete) Log("Done reading due to EOF - Remaining to read = " + std::to_string(*m_remaining));
    return WriteToBrowser(std::move(chunk), true);
  }
  // Without a length this is never the last chunk; only the upstream's close ends such a body.
  WriteToBrowser(std::move(chunk), m_remaining && *m_remaining == 0);
}

// The next read starts only after this write has completed, so a slow browser slows the upstream
// and chunks do not pile up in memory.
void ProxyResponse::WriteToBrowser(std::string bytes, bool last) {
  const auto connection = LockConnection();
  if (!connection) return;
  if (last) {
    CloseUpstream();
    // The write's completion handler does not test m_done, so it still finishes the reply.
    m_done = true;
  } else {
    Arm(m_options.readTimeout);
  }
  // If the upstream closed with 5 bytes still owed, this is the last chunk and yet the reply is
  // not complete, so the browser connection is not kept.
  const bool complete = !m_remaining || *m_remaining == 0;
  auto self = std::static_pointer_cast<ProxyResponse>(shared_from_this());
  connection->Write(SharedConstBuffer(std::move(bytes)),
                    OnStrand([self, last, complete](const boost::system::error_code& error, std::size_t) {
                      if (error) return self->EndBrowserReply(false);
                      if (last) return self->EndBrowserReply(complete);
                      self->ReadBody();
                    }));
}

void ProxyResponse::EndBrowserReply(bool complete) {
  m_done = true;
  CloseUpstream();
  // A body cut short must not leave the browser waiting on a kept connection.
  if (!complete) AllowKeepAlive(false);
  // Finishing comes after the keep-alive choice, which has to be settled before the connection is
  // told that the reply is over.
  if (const auto connection = LockConnection()) connection->Finish(this);
}

// The common end for failures up to the head. What the browser gets depends on how far the reply
// has come: a cut connection once the head is sent, a short text for a download, otherwise the
// error page.
void ProxyResponse::Fail(const std::string& logLine) {
  Log(logLine);
  if (m_headSent) return EndBrowserReply(false);
  if (m_options.download) return SendDownloadFailure();
  SendErrorPage();
}

void ProxyResponse::SendDownloadFailure() {
  m_done = true;
  CloseUpstream();
  const auto connection = LockConnection();
  if (!connection) return;
  // The order of the tests matters: a timeout while still connecting counts as unreachable, and
  // only one after the connection was made as no-answer. A failed handshake or an unusable reply
  // gives refused.
  const char* why = !m_connected ? "unreachable" : m_timedOut ? "no-answer" : "refused";
  auto reply = std::make_shared<TextResponse>(connection);
  reply->SetStatus(502);
  reply->SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply->SetHeader(kFailureHeader, why);
  reply->SetBody(std::string("The friend's file did not come: ") + why + ".\n");
  // This reply replaces the current one, so cookies already set on it are lost unless copied.
  reply->CopyCookies(*this);
  connection->SetResponse(std::move(reply));
}

void ProxyResponse::SendErrorPage() {
  m_done = true;
  CloseUpstream();
  const auto connection = LockConnection();
  if (!connection) return;
  // Without a core, the folder is empty and the path becomes "/network.html".
  const std::string folder = connection->Core() ? connection->Core()->GetProgramDir() : std::string();
  auto page =
      std::make_shared<FileResponse>(connection, folder + "/network.html", FileResponse::Kind::kProgramFile, true);
  page->CopyCookies(*this);
  connection->SetResponse(std::move(page));
}

// Asks in HTTP/1.0 because the body reader has no chunk decoder: it relies on a body that ends by
// its length or by the close, and a server does not chunk its answer to a 1.0 request.
std::string ProxyResponse::BuildRequest(const Request& request, const Upstream& upstream) {
  // Only the client's own headers, named here one by one. The web host finds
  // a template by its path and language, and a friend's HTTP port reads its
  // request line alone; none of the browser's headers is needed, and every
  // one may name the page host (Host, Origin, Referer, and any a page sets)
  // or hold the session (Cookie). Nor does the browser's body go.
  return request.Method() + " " + upstream.path + " HTTP/1.0\r\n" + "User-Agent: Quorvel/" + kClientVersion + "." +
         kBuildNumber + "\r\n" + "Host: " + upstream.host + "\r\n\r\n";
}

// Drops headers that concern only the upstream's own connection, such as Keep-Alive, and its
// cookies, which the browser would otherwise store for the local page's host.
bool ProxyResponse::RelaysResponseHeader(const std::string& name, bool replacing) {
  const std::string lower = AsciiLower(name);
  static const char* const kDropped[] = {"server", "connection", "set-cookie", "set-cookie2", "keep-alive",
                                         "transfer-encoding", "proxy-connection", "proxy-authenticate"};
  if (std::find(std::begin(kDropped), std::end(kDropped), lower) != std::end(kDropped)) return false;
  return !(replacing && lower == "content-length");
}

// Parameters and white space are removed before the comparison, so "Text/Plain; charset=x" gives
// "text/plain". Audio and video types pass by prefix, provided that the subtype is plain.
std::string ProxyResponse::DownloadContentType(const std::string& upstreamType) {
  // Types a browser shows or plays itself without running anything; HTML,
  // XML, SVG, scripts, PDF and whatever else is unknown are only saved.
  static const char* const kShown[] = {"text/plain",  "image/jpeg", "image/png",  "image/gif",
                                       "image/webp",  "image/bmp",  "image/avif", "application/zip",
                                       "application/gzip", "application/octet-stream"};
  std::string type = AsciiLower(upstreamType.substr(0, upstreamType.find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
  if (std::find(std::begin(kShown), std::end(kShown), type) != std::end(kShown)) return type;
  const auto isSubtypeChar = [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '+'; };
  for (const char* prefix : {"audio/", "video/"}) {
    // The cut is limited to the type's own size because substr throws past the end, as it would
    // for "a" against a six-character prefix. A bare "audio/" leaves nothing and is refused.
    const std::string_view rest = std::string_view(type).substr(std::min(type.size(), std::strlen(prefix)));
    if (type.rfind(prefix, 0) == 0 && !rest.empty() && std::all_of(rest.begin(), rest.end(), isSubtypeChar)) {
      return type;
    }
  }
  return "application/octet-stream";
}

// Searches the lower-cased copy but cuts from the original to keep the name's case, so AsciiLower
// must leave every offset unchanged. For attachment; filename="A b.txt"; size=3 the result is A
// b.txt.
std::string ProxyResponse::DispositionFileName(const std::string& disposition) {
  const std::string lower = AsciiLower(disposition);
  for (std::size_t at = lower.find("filename="); at != std::string::npos; at = lower.find("filename=", at + 1)) {
    // "filename*=" is another parameter; "xfilename=" no parameter of its own.
    if (at > 0 && lower[at - 1] != ';' && lower[at - 1] != ' ' && lower[at - 1] != '\t') continue;
    // Nine is the length of "filename=".
    std::size_t start = at + 9;
    if (start < disposition.size() && disposition[start] == '"') {
      const std::size_t end = disposition.find('"', start + 1);
      // An unclosed quote takes the rest of the header as the name.
      return disposition.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    const std::size_t end = disposition.find(';', start);
    return TrimWhiteSpace(disposition.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  return "";
}

// Keeps only the part after the last slash or backslash, cleans it, then writes it twice if
// needed: an ASCII form for every browser and an encoded UTF-8 form beside it. "dir/é.txt" gives
// "_.txt" as the plain form.
std::string ProxyResponse::AttachmentDisposition(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // What is left of the name: valid UTF-8 with every character that could
  // reshape the header or disguise the name replaced.
  std::string clean;
  bool beyondAscii = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(last.data());
  for (std::size_t i = 0; i < last.size();) {
    const platform::Utf8Sequence sequence = platform::DecodeUtf8At(bytes, last.size(), i);
    const char32_t cp = sequence.cp;
    if (!sequence.valid || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == '"' || cp == '\\' ||
        platform::IsBidiControl(cp)) {
      clean += '_';
    } else {
      clean.append(last, i, sequence.length);
      beyondAscii = beyondAscii || cp >= 0x80;
    }
    // The loop depends on the decoder reporting a length of at least 1 for invalid bytes too;
    // otherwise it would never end.
    i += sequence.length;
  }
  // A name such as "dir/" has nothing after the slash, and "." and ".." name folders, so a fixed
  // name stands in.
  if (clean.empty() || clean == "." || clean == "..") clean = "download";
  std::string plain;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const auto c = static_cast<unsigned char>(clean[i]);
    if (c < 0x80) {
      plain += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      plain += '_';  // one for each character beyond ASCII
    }
  }
  std::string disposition = "attachment; filename=\"" + plain + "\"";
  if (beyondAscii) disposition += "; filename*=UTF-8''" + UrlEncodeString(clean);
  return disposition;
}

// Raises the first letter and each letter after a hyphen, so "content-TYPE" becomes "Content-Type"
// and exact comparisons elsewhere hold.
std::string ProxyResponse::NormalizeHeaderName(const std::string& name) {
  std::string out = AsciiLower(name);
  bool upper = true;
  for (char& c : out) {
    if (upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// Returns false without writing to status or headers when the first line is not a valid status
// line. Lines may end in LF alone as well as CR LF.
bool ProxyResponse::ParseHead(const std::string& head, int& status,
                              std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    // A line that starts with a blank continues the header before it and is joined to it with its
    // line break kept. As the very first line it stands alone and then fails the "HTTP/" test.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back() += "\r\n" + line;
    } else if (!line.empty()) {
      lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) return false;
  // "HTTP/d.d nnn reason"
  const std::string& first = lines[0];
  if (first.rfind("HTTP/", 0) != 0) return false;
  const std::size_t space = first.find(' ');
  if (space == std::string::npos) return false;
  const std::string version = first.substr(5, space - 5);
  const std::size_t dot = version.find('.');
  if (dot == std::string::npos || !IsDigits(version.substr(0, dot)) || !IsDigits(version.substr(dot + 1))) {
    return false;
  }
  const std::string code = first.substr(space + 1, 3);
  // Exactly three digits must be followed by a space or the end of the line: "HTTP/1.1 200" and
  // "HTTP/1.1 200 OK" pass, "HTTP/1.1 2000" does not.
  if (code.size() != 3 || !IsDigits(code) || (first.size() > space + 4 && first[space + 4] != ' ')) return false;
  status = std::atoi(code.c_str());
  headers.clear();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    // A line without a colon or without a name is skipped, and the rest of the head still counts.
    if (colon == 0 || colon == std::string::npos) continue;
    std::size_t valueStart = colon + 1;
    while (valueStart < lines[i].size() && std::isspace(static_cast<unsigned char>(lines[i][valueStart]))) {
      ++valueStart;
    }
    const std::string name = NormalizeHeaderName(lines[i].substr(0, colon));
    const std::string value = lines[i].substr(valueStart);
    const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
    if (same != headers.end()) {
      // A repeated header keeps its first place but takes the last value, so lengths of 5 and then
      // 7 give 7.
      same->second = value;
    } else {
      headers.emplace_back(name, value);
    }
  }
  return true;
}

// Starts from a copy of the current upstream, so a Location with only a path keeps the host, port
// and TLS setting. Returns nothing for a target that may not be followed.
std::optional<ProxyResponse::Upstream> ProxyResponse::RedirectTarget(const Upstream& current,
                                                                      const std::string& location,
                                                                      const std::string& allowedHost) {
  Upstream next = current;
  std::string rest = location;
  const std::string lower = AsciiLower(location);
  std::string scheme;
  if (lower.rfind("http://", 0) == 0) scheme = "http";
  if (lower.rfind("https://", 0) == 0) scheme = "https";
  if (!scheme.empty()) {
    rest = location.substr(scheme.size() + 3);
    // The host part ends at whichever of the three comes first: "Host:8443/a#b" splits into
    // "Host:8443" and "/a#b".
    const std::size_t pathStart = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, pathStart);
    rest = pathStart == std::string::npos ? std::string() : rest.substr(pathStart);
    // No user information, no IPv6 literal, nothing but host[:port].
    if (authority.find_first_of("@[]\\ ") != std::string::npos) return std::nullopt;
    const std::size_t colon = authority.find(':');
    next.host = authority.substr(0, colon);
    next.useTls = scheme == "https";
    if (colon != std::string::npos) {
      next.port = authority.substr(colon + 1);
      // The digit and size checks come first so that stoi cannot throw. An empty port is refused,
      // and so is 70000.
      if (!IsDigits(next.port) || next.port.size() > 5 || std::stoi(next.port) > 65535) return std::nullopt;
    } else {
      next.port = next.useTls ? "443" : "80";
    }
    if (next.host.empty()) return std::nullopt;
  } else if (location.rfind("//", 0) == 0 || location.find("://") != std::string::npos) {
    // Scheme-relative or another scheme.
    return std::nullopt;
  }
  // Applies to path-only targets as well. Case is ignored, and the port is not compared.
  if (AsciiLower(next.host) != AsciiLower(allowedHost)) return std::nullopt;
  // A move from plain to TLS is allowed, but not the way back.
  if (current.useTls && !next.useTls) return std::nullopt;
  // A relative path without "/" is not followed: there is no base to resolve it against.
  if (rest.empty()) rest = "/";
  if (rest[0] != '/') return std::nullopt;
  const std::size_t fragment = rest.find('#');
  // A fragment is for the client alone and is not part of a request line.
  if (fragment != std::string::npos) rest.resize(fragment);
  for (const char c : rest) {
    // BuildRequest puts the path into the request line as it stands, where a space would end it
    // early and a line break would begin a new header. The cast keeps bytes from 0x80 up from
    // looking negative and being refused.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  next.path = rest;
  return next;
}
