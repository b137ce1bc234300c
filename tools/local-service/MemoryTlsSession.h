#pragma once
// The server side of one TLS session whose records come and go through
// memory: the caller feeds the bytes it read from the socket and sends the
// bytes the session gives it. Nothing here does I/O, so the caller keeps
// full control of both directions: it can read while it writes, and it can
// send the close notification alone, without waiting for the peer's (the
// relay passes a half-close on that way, which Asio's stream cannot do).
// One session belongs to one thread.
#include <openssl/ssl.h>

#include <cstddef>
#include <string>

namespace localservice {

class MemoryTlsSession {
 public:
  enum class Status {
    Ok,
    WantInput,  // nothing more until more bytes are fed
    Closed,     // the peer sent its close notification
    Failed,     // a bad record, a failed handshake, or no session could be made
  };

  // A session of ctx (which must hold the certificate and key), waiting for
  // the client's hello.
  explicit MemoryTlsSession(SSL_CTX* ctx);
  ~MemoryTlsSession();
  MemoryTlsSession(const MemoryTlsSession&) = delete;
  MemoryTlsSession& operator=(const MemoryTlsSession&) = delete;

  // Bytes read from the socket.
  void Feed(const char* data, std::size_t n);
  // Appends what is to be sent on the socket.
  void TakeOutput(std::string& out);

  Status Handshake();
  // Some plaintext into buffer (bytes says how much) when Ok.
  Status Read(char* buffer, std::size_t n, std::size_t& bytes);
  // All of data, encrypted into the output.
  Status Write(const char* data, std::size_t n);
  // The close notification into the output, once; nothing on a failed session.
  void SendCloseNotify();

  // The TLS layer's words for the last failure.
  const std::string& Error() const { return m_error; }

 private:
  Status Failure(int result, const char* step);

  SSL* m_ssl = nullptr;
  BIO* m_in = nullptr;   // owned by m_ssl
  BIO* m_out = nullptr;  // owned by m_ssl
  bool m_failed = false;
  bool m_closeSent = false;
  std::string m_error;
};

}  // namespace localservice
