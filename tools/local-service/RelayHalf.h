#pragma once
// One client's connection to the transfer relay. It shakes hands (the relay
// is the TLS server, with the service's certificate) and reads the relay
// prefix (side, own id, other id) under one deadline, then waits for the
// other half, parked without reading, until its pair's deadline. Joined,
// it passes each end's bytes to the other: each direction holds at most
// the relay's buffer size before the relay stops reading its sender (the
// back-pressure), a close notification or a TCP end from one end is passed
// on as the same half-close to the other while the other direction goes on,
// and the pair ends when both directions have ended, or when either fails or
// stays idle past its limit. A half whose partner closed first still sends
// its end what it holds for it (a close notification above all: a
// downloader that stops on purpose closes in order, and its connection's
// reset, for the data it left unread, must not pass on as a broken one),
// then ends its connection.
//
// Everything runs on the service's I/O thread; each half keeps itself alive
// through its pending operations (shared_from_this) and drops its partner
// when it closes, so a pair never outlives its sockets.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "tools/local-service/MemoryTlsSession.h"
#include "transfer/TransferWireReader.h"

namespace localservice {

class TransferRelay;

class RelayHalf : public std::enable_shared_from_this<RelayHalf> {
 public:
  using tcp = boost::asio::ip::tcp;

  RelayHalf(TransferRelay& relay, tcp::socket socket, SSL_CTX* ctx);

  // The handshake and the prefix, within the relay's prefix time.
  void Start();
  // After the prefix: waits for the other half at most `limit`.
  void Wait(std::chrono::milliseconds limit);
  // Two halves of one pair start passing bytes to each other.
  static void Join(const std::shared_ptr<RelayHalf>& a, const std::shared_ptr<RelayHalf>& b);
  void Close(const std::string& reason);

  bool IsOpen() const { return !m_closed; }
  // From the prefix: which side, and the pair as (downloader, uploader).
  transferwire::RelaySide Side() const { return m_prefix.relaySide(); }
  std::string Downloader() const;
  std::string Uploader() const;

 private:
  // The partner closed: what is on its way to this end goes first.
  void CloseAfterFlush(const std::string& reason);
  // While Flushing: closes once its end has everything, or the time is up.
  void CheckFlushed();
  // What the socket holds already, read without waiting, before it is given up.
  void ReadWhatCame();
  enum class State { Handshake, Prefix, Waiting, Joined, Flushing };

  void ReadSocket();
  void OnSocketRead(const boost::system::error_code& ec, std::size_t bytes);
  // Handshake, prefix or plaintext for the partner, from what TLS holds.
  void Process();
  // Plaintext this end sent; false when the half closed.
  bool OnPlain(const char* data, std::size_t n);
  // Plaintext from the partner, to be sent to this end.
  void TakePlain(const char* data, std::size_t n);
  void Flush();
  void StartWrite();
  void OnWritten(const boost::system::error_code& ec);
  // This end sent no more (clean: with its close notification).
  void InputEnded(bool clean);
  // The partner sent no more: so this end hears the same.
  void EndOutput(bool clean);
  void CheckFinished();
  // Bytes waiting to go to this end have reached the relay's buffer size.
  bool Backlogged() const;
  void OnTimer(const boost::system::error_code& ec);
  void Touch() { m_lastActivity = std::chrono::steady_clock::now(); }
  std::string Name() const;

  TransferRelay& m_relay;
  tcp::socket m_socket;
  MemoryTlsSession m_tls;
  boost::asio::steady_timer m_timer;
  TransferWireReader m_prefix;
  State m_state = State::Handshake;
  std::shared_ptr<RelayHalf> m_partner;  // while joined
  std::string m_peerAddress;

  char m_chunk[64 * 1024];
  bool m_reading = false;
  // Plaintext that came behind the prefix, for the partner once joined.
  std::string m_early;
  std::string m_out;      // to be sent to this end
  std::string m_sending;  // being sent
  bool m_writing = false;
  bool m_writeFailed = false;  // the close is on its way
  bool m_inputEnded = false;
  bool m_shutAfterFlush = false;
  bool m_outputShut = false;
  bool m_closed = false;
  std::string m_closeReason;  // while Flushing
  std::chrono::steady_clock::time_point m_flushUntil;
  std::chrono::steady_clock::time_point m_lastActivity;
};

}  // namespace localservice
