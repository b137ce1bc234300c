/*
 * Runs OpenSSL's server side over two memory buffers. Bytes from the socket go in through Feed,
 * Handshake, Read and Write work on them, and TakeOutput collects the records to send. Output
 * should be taken after each step, even a read or a failed handshake, since TLS may have an answer
 * or alert for the peer. A failure is final: later steps return Failed without calling OpenSSL.
 */
#include "tools/local-service/MemoryTlsSession.h"

#include <openssl/err.h>

namespace localservice {

MemoryTlsSession::MemoryTlsSession(SSL_CTX* ctx) {
  m_ssl = ctx ? SSL_new(ctx) : nullptr;
  m_in = BIO_new(BIO_s_mem());
  m_out = BIO_new(BIO_s_mem());
  // Until SSL_set_bio the three objects have separate owners, so each is freed by itself. Feed,
  // TakeOutput and the destructor then go by the null m_ssl.
  if (!m_ssl || !m_in || !m_out) {
    if (m_ssl) SSL_free(m_ssl);
    if (m_in) BIO_free(m_in);
    if (m_out) BIO_free(m_out);
    m_ssl = nullptr;
    m_failed = true;
    m_error = "no TLS session could be made";
    return;
  }
  // An empty input is "more to come", not the end of the connection.
  BIO_set_mem_eof_return(m_in, -1);
  // From here m_ssl owns both buffers, and SSL_free releases them with it.
  SSL_set_bio(m_ssl, m_in, m_out);
  SSL_set_accept_state(m_ssl);
  // The clients keep no sessions, so tickets would only cost a round.
  SSL_set_num_tickets(m_ssl, 0);
}

MemoryTlsSession::~MemoryTlsSession() {
  if (m_ssl) SSL_free(m_ssl);
}

void MemoryTlsSession::Feed(const char* data, std::size_t n) {
  if (m_ssl && n > 0) BIO_write(m_in, data, static_cast<int>(n));
}

void MemoryTlsSession::TakeOutput(std::string& out) {
  if (!m_ssl) return;
  char* data = nullptr;
  // This points into the buffer itself, so the bytes must be copied out before the reset empties
  // it.
  const long pending = BIO_get_mem_data(m_out, &data);
  if (pending <= 0) return;
  out.append(data, static_cast<std::size_t>(pending));
  (void)BIO_reset(m_out);
}

// SSL_get_error also looks at the thread's error queue, which is why callers clear it before each
// operation: a stale entry could turn a plain wait for input into a failure.
MemoryTlsSession::Status MemoryTlsSession::Failure(int result, const char* step) {
  const int error = SSL_get_error(m_ssl, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Status::WantInput;
  if (error == SSL_ERROR_ZERO_RETURN) return Status::Closed;
  m_failed = true;
  char text[256] = "";
  const unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  // With no queued error the number stands in, as in "read: error 5".
  m_error = std::string(step) + ": " + (code != 0 ? text : "error " + std::to_string(error));
  ERR_clear_error();
  return Status::Failed;
}

MemoryTlsSession::Status MemoryTlsSession::Handshake() {
  if (m_failed) return Status::Failed;
  ERR_clear_error();
  const int result = SSL_do_handshake(m_ssl);
  return result == 1 ? Status::Ok : Failure(result, "handshake");
}

MemoryTlsSession::Status MemoryTlsSession::Read(char* buffer, std::size_t n, std::size_t& bytes) {
  bytes = 0;
  if (m_failed) return Status::Failed;
  ERR_clear_error();
  const int result = SSL_read_ex(m_ssl, buffer, n, &bytes);
  return result == 1 ? Status::Ok : Failure(result, "read");
}

MemoryTlsSession::Status MemoryTlsSession::Write(const char* data, std::size_t n) {
  if (m_failed) return Status::Failed;
  if (n == 0) return Status::Ok;
  ERR_clear_error();
  std::size_t written = 0;
  // Into memory a write never stops part-way.
  const int result = SSL_write_ex(m_ssl, data, n, &written);
  return result == 1 && written == n ? Status::Ok : Failure(result, "write");
}

void MemoryTlsSession::SendCloseNotify() {
  // m_failed comes first because m_ssl may be null then; OpenSSL also refuses a shutdown during
  // the handshake.
  if (m_failed || m_closeSent || !SSL_is_init_finished(m_ssl)) return;
  m_closeSent = true;
  ERR_clear_error();
  // 0 means sent and the peer's not yet seen, which is all a half-close wants.
  (void)SSL_shutdown(m_ssl);
  ERR_clear_error();
}

}  // namespace localservice
