#pragma once
// One TLS session over one TCP connection of the peer transfers.
//
// A TlsSocket owns its TcpSocket and its SSL session and frees both itself
// (RAII): the destructor frees the session and resets the connection if
// Close has not ended it in order. The session reads and writes the
// non-blocking descriptor through a small BIO of our own (sends never raise
// SIGPIPE); whenever OpenSSL wants the socket, the call waits through the
// TcpSocket's Wait: each wait at most the wait limit (20 s unless set
// otherwise), the whole call never past the caller's deadline. Nothing here
// logs or throws: every call answers a TlsResult, whose Text() the caller
// puts in its own log line.
//
// Threads: one thread owns the socket and makes every call. Another thread
// ends it through the stopper (Tcp().Stopper()): a handshake, read or write
// in progress returns Stopped at once.
//
// The side that opened the TCP connection is the TLS client (TlsContext says
// which side this end takes). Before the handshake, Tcp() carries the plain
// opening bytes of the exchange.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/TcpSocket.h"
#include "transfer/TlsContext.h"

enum class TlsStatus {
  Ok,
  TimedOut,      // a wait for the socket, or the deadline, passed
  Stopped,       // the stopper was used
  Closed,        // the peer ended the session or the connection
  NetworkError,  // the system reported an error (sysError)
  TlsError,      // the TLS layer refused: a bad record, a failed verification, ...
  SetupFailed,   // no session could be made
};

struct TlsResult {
  TlsStatus status = TlsStatus::Ok;
  std::size_t bytes = 0;  // moved by the call, also when it failed part-way
  int sysError = 0;       // errno of a NetworkError
  std::string detail;     // the TLS layer's own words, when it has any
  bool ok() const { return status == TlsStatus::Ok; }
  // The peer ended the session with its close notification.
  bool ClosedInOrder() const;
  // For a log line: "timed out", "closed by the other side",
  // "Connection reset by peer", "TLS error: ...".
  std::string Text() const;
};

// The descriptor as the session's BIO sees it (TlsSocket.cpp).
struct TlsSocketBio;

class TlsSocket {
 public:
  using Clock = platform::TcpSocket::Clock;

  explicit TlsSocket(platform::TcpSocket socket);
  ~TlsSocket();
  TlsSocket(TlsSocket&& other) noexcept;
  TlsSocket& operator=(TlsSocket&&) = delete;
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // Makes the session from the context and runs the handshake on the side
  // the context takes. A relay client verifies the relay's name or address
  // (verifyHost, which it needs). SetupFailed when no session could be
  // made; one handshake per socket.
  TlsResult Handshake(const TlsContext& context, Clock::time_point deadline, const std::string& verifyHost = "");

  // Some bytes (at least one), exactly n bytes, or all n bytes out.
  TlsResult ReadSome(void* buffer, std::size_t n, platform::Deadline deadline);
  TlsResult ReadExactly(void* buffer, std::size_t n, platform::Deadline deadline);
  TlsResult WriteAll(const void* buffer, std::size_t n, platform::Deadline deadline);
  // Like ReadSome, but the bytes stay to be read again.
  TlsResult Peek(void* buffer, std::size_t n, platform::Deadline deadline);

  // Sends the TLS close notification once, without waiting for the peer's.
  // Nothing is sent on a session that failed (OpenSSL forbids it).
  TlsResult SendCloseNotify(Clock::time_point deadline);
  // The orderly end: the close notification, then the TCP connection ends
  // after what was written. Reset ends the connection at once.
  void Close(Clock::time_point deadline);
  void Reset();

  platform::TcpSocket& Tcp() { return m_tcp; }
  // "TLSv1.3" and the cipher's name once the handshake is done; "" before.
  std::string Version() const;
  std::string Cipher() const;

 private:
  // A TLS call returned r <= 0: waits when the session wants the socket
  // (Ok: call again), else says how it failed.
  TlsResult AfterFailedCall(int r, platform::Deadline deadline);
  TlsResult Failure(TlsStatus status, std::string detail = "");
  // Runs a TLS call that moves bytes until it moves some or fails.
  template <class Call>
  TlsResult MoveSome(Call call, platform::Deadline deadline);

  platform::TcpSocket m_tcp;
  std::unique_ptr<TlsSocketBio> m_bio;
  SSL* m_ssl = nullptr;
  // A fatal error happened: no close notification may follow.
  bool m_failed = false;
};
