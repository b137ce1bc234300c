/*
 * Builds the OpenSSL settings for the three roles a transfer connection can take. Make sets what
 * all roles share, then the role's own function adds the certificates and the way the peer is
 * verified. A file that cannot be loaded leaves the context in place and is reported through the
 * result's flags and error text; a null context comes only from a failure in Make. The error queue
 * is emptied on the way out, so a later TLS call on the same thread does not find old entries.
 */
#include "transfer/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

namespace {

// Room for several records per read: a bulk transfer then costs one read
// call for many records instead of two calls for each.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

// Takes the oldest entry of the thread's error queue, usually nearest the cause, and drops the
// others. With an empty queue the text is just what was attempted.
std::string LastTlsError(const char* what) {
  char text[256] = {};
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// Accepts the peer only when it presents exactly one of the certificates in
// the context's store: the transfer certificate of this installation, which
// need not chain to anything.
int VerifyPinned(X509_STORE_CTX* store, void*) {
  // This callback replaces OpenSSL's own chain check, so neither issuer nor validity dates are
  // looked at, only whether the certificates are the same. With an empty store no certificate
  // matches and the handshake fails.
  X509* presented = X509_STORE_CTX_get0_cert(store);
  if (presented) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(X509_STORE_CTX_get0_store(store));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509* pinned = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      if (pinned && X509_cmp(presented, pinned) == 0) return 1;
    }
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
  return 0;
}

bool AddPinnedCertificate(SSL_CTX* ctx, const std::string& file) {
  FILE* stream = std::fopen(file.c_str(), "r");
  if (!stream) return false;
  // Reads the first certificate in the file; further ones would not be pinned.
  X509* certificate = PEM_read_X509(stream, nullptr, nullptr, nullptr);
  std::fclose(stream);
  if (!certificate) return false;
  const bool added = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), certificate) == 1;
  // The store holds a reference of its own, so this one is released whether or not the adding
  // worked.
  X509_free(certificate);
  return added;
}

}  // namespace

TlsContext::~TlsContext() { SSL_CTX_free(m_ctx); }

TlsContextResult TlsContext::Make(Role role) {
  TlsContextResult made;
  // Repeated initialisation is harmless; every thread that opens a connection may do it.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(role == Role::Server ? TLS_server_method() : TLS_client_method());
  if (!ctx) {
    made.error = LastTlsError("cannot make a TLS context");
    return made;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadBufferBytes);
  // Sessions are never resumed: each transfer connection is a new handshake.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // A TLS 1.3 server would otherwise send tickets after the handshake, which nobody here would
  // use.
  SSL_CTX_set_num_tickets(ctx, 0);
  made.context.reset(new TlsContext(role, ctx));
  // The clients have no key to load and keep this value; ForServer overwrites it with the result
  // of its own load.
  made.keyLoaded = true;
  return made;
}

TlsContextResult TlsContext::ForServer(const std::string& programFolder) {
  TlsContextResult made = Make(Role::Server);
  if (!made.context) return made;
  SSL_CTX* ctx = made.context->Native();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  const std::string certificate = programFolder + "/cert.pem";
  const std::string key = programFolder + "/key1.pem";
  made.certificateLoaded = SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) == 1;
  if (!made.certificateLoaded) made.error = LastTlsError(("cannot load " + certificate).c_str());
  // The certificate goes in first because OpenSSL then compares the key with it: a readable key
  // that belongs to another certificate also leaves keyLoaded false.
  made.keyLoaded = SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1;
  // The first failure keeps its place in the error text; the two flags still tell about both
  // files.
  if (!made.keyLoaded && made.error.empty()) made.error = LastTlsError(("cannot load " + key).c_str());
  ERR_clear_error();
  return made;
}

TlsContextResult TlsContext::ForPeer(const std::string& programFolder) {
  TlsContextResult made = Make(Role::PeerClient);
  if (!made.context) return made;
  SSL_CTX* ctx = made.context->Native();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &VerifyPinned, nullptr);
  const std::string certificate = programFolder + "/cert.pem";
  made.certificateLoaded = AddPinnedCertificate(ctx, certificate);
  // A file that cannot be opened leaves nothing in OpenSSL's error queue, so the text names only
  // the file.
  if (!made.certificateLoaded) made.error = "cannot load " + certificate;
  ERR_clear_error();
  return made;
}

TlsContextResult TlsContext::ForRelay(const std::string& programFolder) {
  TlsContextResult made = Make(Role::RelayClient);
  if (!made.context) return made;
  SSL_CTX* ctx = made.context->Native();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const std::string authority = programFolder + "/ca-cert.pem";
  made.certificateLoaded = SSL_CTX_load_verify_locations(ctx, authority.c_str(), nullptr) == 1;
  if (!made.certificateLoaded) made.error = LastTlsError(("cannot load " + authority).c_str());
  ERR_clear_error();
  return made;
}
