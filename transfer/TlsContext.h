#pragma once
// The TLS settings of one end of a transfer connection: which side of the
// handshake it takes and what it trusts. TLS 1.2 or later on every side;
// no client certificate is asked for.
//
//   ForServer  the TLS server of a peer connection (the accepting client):
//              presents the transfer certificate "cert.pem" with its key
//              "key1.pem" from the program folder.
//   ForPeer    the TLS client towards another client: accepts only that
//              same transfer certificate, which every installation carries.
//   ForRelay   the TLS client towards the service's relay: verifies its
//              chain against "ca-cert.pem" of the program folder and its
//              host name (TlsSocket takes the host).
//
// A context whose files cannot be read is still made, as the transfer
// threads expect: its handshakes fail. The result says which file was
// missing, for the caller's log line. A context owns its SSL_CTX; sessions
// made from it keep what they need of it, so it may go before they do. It is
// only read once made, so threads may share one.
#include <openssl/ssl.h>

#include <memory>
#include <string>

class TlsContext;

struct TlsContextResult {
  std::shared_ptr<const TlsContext> context;  // null: the TLS library could not make one
  bool certificateLoaded = false;  // ForServer: "cert.pem"; ForPeer: the certificate to accept; ForRelay: the CA
  bool keyLoaded = false;          // ForServer: "key1.pem"; always true for the clients
  std::string error;               // what failed, for a log line; "" when all went well
};

class TlsContext {
 public:
  enum class Role { Server, PeerClient, RelayClient };

  static TlsContextResult ForServer(const std::string& programFolder);
  static TlsContextResult ForPeer(const std::string& programFolder);
  static TlsContextResult ForRelay(const std::string& programFolder);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  Role role() const { return m_role; }
  bool IsServer() const { return m_role == Role::Server; }
  SSL_CTX* Native() const { return m_ctx; }

 private:
  TlsContext(Role role, SSL_CTX* ctx) : m_role(role), m_ctx(ctx) {}
  static TlsContextResult Make(Role role);

  const Role m_role;
  SSL_CTX* const m_ctx;
};
