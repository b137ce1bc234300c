/*
 * Runs a TLS session over a non-blocking TcpSocket through a custom BIO, so that deadlines and
 * stops apply to every TLS step. Handshake creates the session and ties it to the BIO; reads,
 * writes and the close notification then go through MoveSome, which calls OpenSSL and, on failure,
 * lets AfterFailedCall either wait for the socket or name the final result. The BIO callbacks keep
 * the socket's error in TlsSocketBio, where AfterFailedCall finds it. Failure notes the endings
 * after which no close notification may be sent.
 */
#include "transfer/TlsSocket.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <climits>

#include "platform/MoveExactly.h"
#include "transfer/SocketErrorText.h"

// What the BIO needs: the socket, and the errno of its last failed call
// (OpenSSL's own calls may change errno before the caller asks).
struct TlsSocketBio {
  // Not owned: it points at the m_tcp of the TlsSocket that holds this state, and must follow when
  // that object moves.
  platform::TcpSocket* tcp = nullptr;
  // 0 means no socket error since MoveSome last cleared it.
  int lastError = 0;
};

namespace {

TlsSocketBio* StateOf(BIO* bio) { return static_cast<TlsSocketBio*>(BIO_get_data(bio)); }

// A send or receive of the socket as OpenSSL wants it: bytes, 0 at the
// end, or -1 with a retry asked for when the socket is not ready.
int BioResult(BIO* bio, bool reading, const platform::SocketResult& result) {
  // A retry flag left from an earlier call would make OpenSSL take a real failure for a socket
  // that is merely not ready.
  BIO_clear_retry_flags(bio);
  switch (result.status) {
    case platform::SocketStatus::Ok:
      return static_cast<int>(result.bytes);
    case platform::SocketStatus::Closed:
      return 0;
    case platform::SocketStatus::WouldBlock:
      if (reading) {
        BIO_set_retry_read(bio);
      } else {
        BIO_set_retry_write(bio);
      }
      return -1;
    default:
      StateOf(bio)->lastError = result.error;
      return -1;
  }
}

int BioWrite(BIO* bio, const char* data, int n) {
  return BioResult(bio, false, StateOf(bio)->tcp->TrySend(data, static_cast<std::size_t>(n)));
}

int BioRead(BIO* bio, char* data, int n) {
  return BioResult(bio, true, StateOf(bio)->tcp->TryReceive(data, static_cast<std::size_t>(n)));
}

// OpenSSL flushes its BIO during a handshake and takes anything but success as a failure. Nothing
// is buffered here, so success is true at once; other commands are answered as unsupported.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // OpenSSL refuses to read from or write to a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// One method for every session, made once.
const BIO_METHOD* SocketMethod() {
  // The language makes this initialisation safe between threads. A null from a failed creation is
  // kept as well, and each later handshake then ends in SetupFailed.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorvel transfer socket");
    if (made) {
      BIO_meth_set_write(made, BioWrite);
      BIO_meth_set_read(made, BioRead);
      BIO_meth_set_ctrl(made, BioControl);
      BIO_meth_set_create(made, BioCreate);
    }
    return made;
  }();
  return method;
}

TlsStatus FromSocket(platform::SocketStatus status) {
  switch (status) {
    case platform::SocketStatus::Ok:
      return TlsStatus::Ok;
    case platform::SocketStatus::TimedOut:
      return TlsStatus::TimedOut;
    case platform::SocketStatus::Stopped:
      return TlsStatus::Stopped;
    case platform::SocketStatus::Closed:
      return TlsStatus::Closed;
    case platform::SocketStatus::Failed:
    case platform::SocketStatus::WouldBlock:
      break;
  }
  return TlsStatus::NetworkError;
}

std::string ErrorQueueText() {
  // Only looks at the newest entry; MoveSome empties the queue afterwards.
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return "";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The detail of a session the peer ended in order.
const char* const kCloseNotify = "close notify";

// OpenSSL takes lengths as int. A 3 GiB request, 3221225472 bytes, is offered as 2147483647 first,
// and the exact-length callers come back for the other 1073741825.
int Clamp(std::size_t n) { return static_cast<int>(n > INT_MAX ? INT_MAX : n); }

}  // namespace

// Compares the text, not the pointer: a connection that ended without the notification is Closed
// too, but carries another detail.
bool TlsResult::ClosedInOrder() const { return status == TlsStatus::Closed && detail == kCloseNotify; }

std::string TlsResult::Text() const {
  switch (status) {
    case TlsStatus::Ok:
      return "ok";
    case TlsStatus::TimedOut:
      return "timed out";
    case TlsStatus::Stopped:
      return "stopped";
    case TlsStatus::Closed:
      return "closed by the other side";
    case TlsStatus::NetworkError:
      return SocketErrorText(sysError);
    case TlsStatus::TlsError:
      return "TLS error: " + detail;
    case TlsStatus::SetupFailed:
      return "TLS set-up failed: " + detail;
  }
  return "unknown";
}

// The state lives on the heap because the BIO keeps its address, which must hold when the
// TlsSocket itself moves.
TlsSocket::TlsSocket(platform::TcpSocket socket) : m_tcp(std::move(socket)), m_bio(std::make_unique<TlsSocketBio>()) {
  m_bio->tcp = &m_tcp;
}

// Frees the BIO along with the session. The members go only after this body, so the state the BIO
// points to still exists here.
TlsSocket::~TlsSocket() { SSL_free(m_ssl); }

TlsSocket::TlsSocket(TlsSocket&& other) noexcept
    : m_tcp(std::move(other.m_tcp)), m_bio(std::move(other.m_bio)), m_ssl(other.m_ssl), m_failed(other.m_failed) {
  // The session's BIO still points at the same state, so turning the state to the new socket is
  // enough to carry a live session over.
  m_bio->tcp = &m_tcp;
  other.m_ssl = nullptr;
  // The moved-from object gets a state of its own, so m_bio is never null; without a session its
  // reads and writes report SetupFailed.
  other.m_bio = std::make_unique<TlsSocketBio>();
  other.m_bio->tcp = &other.m_tcp;
}

TlsResult TlsSocket::Failure(TlsStatus status, std::string detail) {
  TlsResult result;
  result.status = status;
  result.detail = std::move(detail);
  // After these OpenSSL forbids a close notification; after a time-out, a
  // stop or the peer's own close notification, one may still go out.
  const bool endedBadly = status == TlsStatus::NetworkError || status == TlsStatus::TlsError ||
                          (status == TlsStatus::Closed && result.detail != kCloseNotify);
  if (endedBadly) m_failed = true;
  return result;
}

// An ok result means the socket became ready and the call should be repeated; any other result is
// final.
TlsResult TlsSocket::AfterFailedCall(int r, platform::Deadline deadline) {
  // Asked before anything else, because the answer depends on the thread's error queue as the
  // failed call left it.
  const int kind = SSL_get_error(m_ssl, r);
  // A stop wins over whatever the call reported, so a connection ended by this side is not logged
  // as a network failure.
  if (m_tcp.IsStopped()) return Failure(TlsStatus::Stopped);
  switch (kind) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: {
      // The wait follows what OpenSSL asks for, not the direction of the call: a read may have to
      // send a protocol message first, and a write may have to receive one.
      const platform::SocketResult waited =
          m_tcp.Wait(kind == SSL_ERROR_WANT_READ ? platform::WaitFor::Read : platform::WaitFor::Write, deadline);
      if (waited.ok()) return TlsResult{};
      TlsResult failed = Failure(FromSocket(waited.status));
      failed.sysError = waited.error;
      return failed;
    }
    case SSL_ERROR_ZERO_RETURN:
      return Failure(TlsStatus::Closed, kCloseNotify);
    case SSL_ERROR_SYSCALL: {
      // No recorded socket error means the stream simply ended, without the notification that
      // tells a finished session from a cut one.
      if (m_bio->lastError == 0) return Failure(TlsStatus::Closed, "connection ended without close notify");
      TlsResult failed = Failure(TlsStatus::NetworkError);
      failed.sysError = m_bio->lastError;
      return failed;
    }
    case SSL_ERROR_SSL: {
      // OpenSSL can also report that same bare end as a protocol error; both forms get the same
      // status and detail.
      if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return Failure(TlsStatus::Closed, "connection ended without close notify");
      }
      std::string detail = ErrorQueueText();
      // Adds why the certificate was refused, such as the untrusted error VerifyPinned sets, which
      // the queue's text does not tell.
      const long verified = SSL_get_verify_result(m_ssl);
      if (verified != X509_V_OK) detail += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
      return Failure(TlsStatus::TlsError, detail);
    }
  }
  return Failure(TlsStatus::TlsError, "TLS error kind " + std::to_string(kind) + " " + ErrorQueueText());
}

// Repeats one OpenSSL call until it moves something or fails for good. The call must return a
// positive number on success, and it must be repeatable unchanged, since it runs again after each
// wait.
template <class Call>
TlsResult TlsSocket::MoveSome(Call call, platform::Deadline deadline) {
  if (!m_ssl) return Failure(TlsStatus::SetupFailed, "no TLS session");
  for (;;) {
    if (m_tcp.IsStopped()) return Failure(TlsStatus::Stopped);
    // SSL_get_error reads this queue, so an entry left by other work on the thread would turn a
    // plain wait into a TLS error.
    ERR_clear_error();
    m_bio->lastError = 0;
    const int r = call();
    if (r > 0) {
      TlsResult moved;
      moved.bytes = static_cast<std::size_t>(r);
      return moved;
    }
    TlsResult failed = AfterFailedCall(r, deadline);
    ERR_clear_error();
    if (!failed.ok()) return failed;
  }
}

TlsResult TlsSocket::Handshake(const TlsContext& context, Clock::time_point deadline, const std::string& verifyHost) {
  // m_ssl stays set when a later step fails, so each object gets one attempt; another try needs a
  // new TlsSocket.
  if (m_ssl) return Failure(TlsStatus::SetupFailed, "the handshake was made already");
  if (!m_tcp.IsOpen()) return Failure(m_tcp.IsStopped() ? TlsStatus::Stopped : TlsStatus::SetupFailed, "no connection");
  ERR_clear_error();
  m_ssl = SSL_new(context.Native());
  BIO* bio = SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
  if (!m_ssl || !bio) {
    // The BIO is not yet the session's, so it is released here; freeing null does nothing. The
    // destructor frees m_ssl.
    BIO_free(bio);
    return Failure(TlsStatus::SetupFailed, ErrorQueueText());
  }
  BIO_set_data(bio, m_bio.get());
  // Hands the BIO to the session for both directions; from here SSL_free releases it.
  SSL_set_bio(m_ssl, bio, bio);
  if (context.role() == TlsContext::Role::RelayClient) {
    if (verifyHost.empty()) return Failure(TlsStatus::SetupFailed, "the relay's host is needed to verify it");
    // Only tells a literal address from a name; the 16 bytes have room for either family.
    in6_addr address{};
    const bool literal =
        inet_pton(AF_INET, verifyHost.c_str(), &address) == 1 || inet_pton(AF_INET6, verifyHost.c_str(), &address) == 1;
    // A literal address is matched against the certificate's IP entries. A name is matched as a
    // host name and also sent to the server in the handshake, where literal addresses are not
    // permitted.
    const bool set = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), verifyHost.c_str()) == 1
                             : SSL_set1_host(m_ssl, verifyHost.c_str()) == 1 &&
                                   SSL_set_tlsext_host_name(m_ssl, verifyHost.c_str()) == 1;
    if (!set) return Failure(TlsStatus::SetupFailed, "cannot verify the host " + verifyHost);
  }
  if (context.IsServer()) {
    SSL_set_accept_state(m_ssl);
  } else {
    SSL_set_connect_state(m_ssl);
  }
  TlsResult result = MoveSome([this] { return SSL_do_handshake(m_ssl); }, platform::Deadline::Fixed(deadline));
  // A successful handshake returns 1, which MoveSome counts as a byte moved, though no data was.
  result.bytes = 0;
  return result;
}

TlsResult TlsSocket::ReadSome(void* buffer, std::size_t n, platform::Deadline deadline) {
  // OpenSSL returns 0 for an empty read, which MoveSome would take for a failure.
  if (n == 0) return TlsResult{};
  return MoveSome([&] { return SSL_read(m_ssl, buffer, Clamp(n)); }, deadline);
}

// The bytes stay in the session, and the next read returns them again.
TlsResult TlsSocket::Peek(void* buffer, std::size_t n, platform::Deadline deadline) {
  if (n == 0) return TlsResult{};
  return MoveSome([&] { return SSL_peek(m_ssl, buffer, Clamp(n)); }, deadline);
}

TlsResult TlsSocket::ReadExactly(void* buffer, std::size_t n, platform::Deadline deadline) {
  auto* bytes = static_cast<char*>(buffer);
  // Each read takes what the session holds already before it waits again.
  return platform::MoveExactly<TlsResult>(n,
                                          [&](std::size_t done) { return ReadSome(bytes + done, n - done, deadline); });
}

TlsResult TlsSocket::WriteAll(const void* buffer, std::size_t n, platform::Deadline deadline) {
  const auto* bytes = static_cast<const char*>(buffer);
  // A write the socket could not take yet is repeated with the same bytes, as OpenSSL asks.
  return platform::MoveExactly<TlsResult>(n, [&](std::size_t done) {
    return MoveSome([&] { return SSL_write(m_ssl, bytes + done, Clamp(n - done)); }, deadline);
  });
}

TlsResult TlsSocket::SendCloseNotify(Clock::time_point deadline) {
  // With no finished handshake, or after a failure that forbids the notification, there is nothing
  // to send, and that counts as success.
  if (!m_ssl || m_failed || !SSL_is_init_finished(m_ssl)) return TlsResult{};
  TlsResult result =
      MoveSome([this] { return SSL_shutdown(m_ssl) >= 0 ? 1 : -1; }, platform::Deadline::Fixed(deadline));
  result.bytes = 0;
  return result;
}

void TlsSocket::Close(Clock::time_point deadline) {
  if (!m_tcp.IsOpen()) return;
  // Must come before the socket closes. Its result is dropped, since the connection ends either
  // way; a second Close returns above.
  SendCloseNotify(deadline);
  m_tcp.Close();
}

// Ends the connection at once, without a close notification; the session object remains until the
// destructor.
void TlsSocket::Reset() { m_tcp.Reset(); }

// Empty until the handshake is finished, as nothing has been agreed before.
std::string TlsSocket::Version() const { return m_ssl && SSL_is_init_finished(m_ssl) ? SSL_get_version(m_ssl) : ""; }

std::string TlsSocket::Cipher() const { return m_ssl && SSL_is_init_finished(m_ssl) ? SSL_get_cipher_name(m_ssl) : ""; }
