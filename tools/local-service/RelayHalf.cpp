#include "tools/local-service/RelayHalf.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "base/Logger.h"
#include "platform/TcpTuning.h"
#include "tools/local-service/TransferRelay.h"
#include "transfer/PeerExchange.h"

namespace localservice {

RelayHalf::RelayHalf(TransferRelay& relay, tcp::socket socket, SSL_CTX* ctx)
    : m_relay(relay), m_socket(std::move(socket)), m_tls(ctx), m_timer(m_socket.get_executor()) {
  m_prefix.Expect(TransferWireReader::Frame::RelayPrefix);
  boost::system::error_code ec;
  const auto remote = m_socket.remote_endpoint(ec);
  if (!ec) m_peerAddress = remote.address().to_string() + ":" + std::to_string(remote.port());
  // A session of small files is a run of small writes each waiting for an
  // answer: with Nagle's algorithm each would wait for the other end's
  // delayed acknowledgement.
  m_socket.set_option(tcp::no_delay(true), ec);
  if (ec) Log("LOCAL_SERVICE: relay: could not set TCP_NODELAY for " + m_peerAddress + ": " + ec.message());
  // What the relay holds is out of both ends' sight: the uploader sees its
  // data taken once the relay has it, long before a slow downloader reads
  // it. So the system holds little for the relay, on the way in (its
  // receive buffer) and out (beyond what is on its way to this end), and
  // the rest waits in the relay's own bounded buffer or, behind it, in the
  // sender's queue, where the sender sees it go.
  const int unsentLowWater = 32 * 1024;
  const int receiveBuffer = 64 * 1024;
  if (setsockopt(m_socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLowWater,
                 sizeof unsentLowWater) != 0 ||
      setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    Log("LOCAL_SERVICE: relay: could not bound the buffers for " + m_peerAddress);
  }
}

std::string RelayHalf::Downloader() const {
  return Side() == transferwire::RelaySide::Downloader ? m_prefix.ownId() : m_prefix.peerId();
}

std::string RelayHalf::Uploader() const {
  return Side() == transferwire::RelaySide::Downloader ? m_prefix.peerId() : m_prefix.ownId();
}

std::string RelayHalf::Name() const {
  if (m_state == State::Handshake || m_state == State::Prefix) return "connection from " + m_peerAddress;
  return std::string(Side() == transferwire::RelaySide::Downloader ? "downloader" : "uploader") + " half of '" +
         Downloader() + "' <- '" + Uploader() + "'";
}

void RelayHalf::Start() {
  m_timer.expires_after(m_relay.Settings().relayPrefixTimeout);
  m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->OnTimer(ec); });
  ReadSocket();
}

void RelayHalf::Wait(std::chrono::milliseconds limit) {
  m_state = State::Waiting;
  m_timer.expires_after(limit);
  m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->OnTimer(ec); });
}

void RelayHalf::Join(const std::shared_ptr<RelayHalf>& a, const std::shared_ptr<RelayHalf>& b) {
  Log("LOCAL_SERVICE: relay: joined the pair '" + a->Downloader() + "' <- '" + a->Uploader() + "'");
  a->m_partner = b;
  b->m_partner = a;
  for (RelayHalf* half : {a.get(), b.get()}) {
    half->m_state = State::Joined;
    half->Touch();
    half->m_timer.expires_after(half->m_relay.Settings().relayIdleTimeout);
    half->m_timer.async_wait(
        [self = half->shared_from_this()](const boost::system::error_code& ec) { self->OnTimer(ec); });
  }
  // What each end sent behind its prefix goes first.
  b->TakePlain(a->m_early.data(), a->m_early.size());
  a->TakePlain(b->m_early.data(), b->m_early.size());
  a->m_early.clear();
  b->m_early.clear();
  // Each half goes on with what TLS already holds, then reads its socket.
  for (const auto& half : {a, b}) boost::asio::post(half->m_socket.get_executor(), [half] { half->Process(); });
}

void RelayHalf::OnTimer(const boost::system::error_code& ec) {
  if (ec || m_closed) return;
  const auto& settings = m_relay.Settings();
  switch (m_state) {
    case State::Handshake:
    case State::Prefix:
      Close("no TLS handshake and prefix within " + std::to_string(settings.relayPrefixTimeout.count()) + " ms");
      return;
    case State::Waiting:
      Close("its partner did not come within " + std::to_string(settings.relayPairTimeout.count()) + " ms");
      return;
    case State::Flushing:
      CheckFlushed();
      return;
    case State::Joined: {
      const auto idle = std::chrono::steady_clock::now() - m_lastActivity;
      if (idle >= settings.relayIdleTimeout) {
        Close("nothing moved for " + std::to_string(settings.relayIdleTimeout.count()) + " ms");
        return;
      }
      m_timer.expires_after(settings.relayIdleTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(idle));
      m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& e) { self->OnTimer(e); });
      return;
    }
  }
}

bool RelayHalf::Backlogged() const { return m_out.size() + m_sending.size() >= m_relay.Settings().relayBufferBytes; }

void RelayHalf::ReadSocket() {
  if (m_closed || m_reading || m_inputEnded || m_state == State::Waiting || m_state == State::Flushing) return;
  // Back-pressure: the partner's end has not taken what this end sent.
  if (m_state == State::Joined && (!m_partner || m_partner->Backlogged())) return;
  m_reading = true;
  m_socket.async_read_some(boost::asio::buffer(m_chunk),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t bytes) {
                             self->OnSocketRead(ec, bytes);
                           });
}

void RelayHalf::OnSocketRead(const boost::system::error_code& ec, std::size_t bytes) {
  m_reading = false;
  if (m_closed) return;
  // A read that was under way when the partner went: nobody takes its bytes.
  if (m_state == State::Flushing) {
    if (ec && ec != boost::asio::error::eof) Close("read failed: " + ec.message());
    return;
  }
  if (ec == boost::asio::error::eof) {
    InputEnded(false);
    return;
  }
  if (ec) {
    Close("read failed: " + ec.message());
    return;
  }
  Touch();
  m_tls.Feed(m_chunk, bytes);
  Process();
}

void RelayHalf::Process() {
  if (m_closed || m_inputEnded || m_state == State::Flushing) return;
  if (m_state == State::Handshake) {
    const auto status = m_tls.Handshake();
    Flush();
    if (status == MemoryTlsSession::Status::WantInput) {
      ReadSocket();
      return;
    }
    if (status != MemoryTlsSession::Status::Ok) {
      Close("TLS handshake failed: " + m_tls.Error());
      return;
    }
    m_state = State::Prefix;
  }
  char plain[16 * 1024];
  // A waiting half leaves what follows its prefix in TLS until it is joined.
  while (!m_closed && m_state != State::Waiting) {
    std::size_t got = 0;
    const auto status = m_tls.Read(plain, sizeof plain, got);
    Flush();  // a read may answer the peer (a key update, an alert)
    if (status == MemoryTlsSession::Status::Ok) {
      if (!OnPlain(plain, got)) return;
      continue;
    }
    if (status == MemoryTlsSession::Status::Closed) {
      InputEnded(true);
      return;
    }
    if (status == MemoryTlsSession::Status::Failed) {
      Close("TLS failed: " + m_tls.Error());
      return;
    }
    break;  // WantInput
  }
  ReadSocket();
}

bool RelayHalf::OnPlain(const char* data, std::size_t n) {
  if (m_state == State::Joined) {
    if (!m_partner) return false;
    m_partner->TakePlain(data, n);
    return !m_closed;
  }
  std::size_t consumed = 0;
  const auto result = m_prefix.Feed(std::string_view(data, n), consumed);
  if (result == TransferWireReader::Result::Bad) {
    Close(std::string("bad relay prefix: ") + ::FaultText(m_prefix.fault()));
    return false;
  }
  if (result == TransferWireReader::Result::NeedMore) return true;
  m_early.assign(data + consumed, n - consumed);
  m_state = State::Waiting;
  m_timer.cancel();
  m_relay.OnPrefix(shared_from_this());
  return !m_closed;
}

void RelayHalf::TakePlain(const char* data, std::size_t n) {
  if (m_closed || n == 0) return;
  if (m_tls.Write(data, n) != MemoryTlsSession::Status::Ok) {
    Close("TLS failed: " + m_tls.Error());
    return;
  }
  Flush();
}

void RelayHalf::Flush() {
  m_tls.TakeOutput(m_out);
  StartWrite();
}

void RelayHalf::StartWrite() {
  if (m_closed || m_writing || m_writeFailed) return;
  if (m_out.empty()) {
    if (m_state == State::Flushing) {
      CheckFlushed();
      return;
    }
    if (m_shutAfterFlush && !m_outputShut) {
      // Everything for this end is out: now the connection says so too.
      boost::system::error_code ignored;
      m_socket.shutdown(tcp::socket::shutdown_send, ignored);
      m_outputShut = true;
      CheckFinished();
    }
    return;
  }
  m_writing = true;
  m_sending.swap(m_out);
  boost::asio::async_write(
      m_socket, boost::asio::buffer(m_sending),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) { self->OnWritten(ec); });
}

void RelayHalf::OnWritten(const boost::system::error_code& ec) {
  m_writing = false;
  if (m_closed) return;
  if (ec) {
    // An end that stops on purpose may reset its connection for what it
    // left unread right behind its close notification: what it sent before
    // the reset is read first (a read that completed with it runs before
    // the close, which is posted behind it), so its orderly end is passed on.
    m_writeFailed = true;
    ReadWhatCame();
    boost::asio::post(m_socket.get_executor(), [self = shared_from_this(), reason = "write failed: " + ec.message()] {
      self->Close(reason);
    });
    return;
  }
  Touch();
  m_sending.clear();
  // Room again: the partner may read what its end sends.
  if (m_partner) m_partner->ReadSocket();
  StartWrite();
}

void RelayHalf::InputEnded(bool clean) {
  if (m_state != State::Joined) {
    Close("the connection ended before it was joined");
    return;
  }
  m_inputEnded = true;
  if (m_partner) m_partner->EndOutput(clean);
  CheckFinished();
}

void RelayHalf::EndOutput(bool clean) {
  if (m_closed) return;
  if (clean) m_tls.SendCloseNotify();
  m_shutAfterFlush = true;
  Flush();
}

void RelayHalf::CheckFinished() {
  if (m_closed || !m_partner) return;
  const auto done = [](const RelayHalf& half) { return half.m_inputEnded && half.m_outputShut; };
  if (done(*this) && done(*m_partner)) Close("finished");
}

void RelayHalf::Close(const std::string& reason) {
  if (m_closed) return;
  m_closed = true;
  Log("LOCAL_SERVICE: relay: closing the " + Name() + ": " + reason);
  m_timer.cancel();
  boost::system::error_code ignored;
  m_socket.close(ignored);
  m_relay.Forget(*this);
  // The first half of a pair to close ends the pair and takes its partner along.
  if (auto partner = std::move(m_partner)) {
    m_relay.PairEnded();
    partner->m_partner.reset();
    if (reason == "finished") {
      partner->Close(reason);
    } else {
      partner->CloseAfterFlush("its partner closed");
    }
  }
}

void RelayHalf::CloseAfterFlush(const std::string& reason) {
  if (m_closed) return;
  // Nothing more is read: nobody would take it.
  m_state = State::Flushing;
  m_closeReason = reason;
  m_flushUntil = std::chrono::steady_clock::now() + m_relay.Settings().relayIdleTimeout;
  m_timer.cancel();
  Flush();
}

void RelayHalf::CheckFlushed() {
  if (m_closed || m_state != State::Flushing || m_writing || !m_out.empty()) return;
  if (!m_outputShut) {
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    m_outputShut = true;
  }
  // Closed with bytes of its end unread, the connection is reset at once,
  // and what it had not delivered yet is lost: it waits until its end has
  // everything.
  if (platform::TcpTuning(m_socket.native_handle()).Unacknowledged().value_or(0) == 0) {
    Close(m_closeReason);
    return;
  }
  if (std::chrono::steady_clock::now() >= m_flushUntil) {
    Close(m_closeReason + "; its end did not take its last bytes within " +
          std::to_string(m_relay.Settings().relayIdleTimeout.count()) + " ms");
    return;
  }
  m_timer.expires_after(std::chrono::milliseconds(10));
  m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->OnTimer(ec); });
}

void RelayHalf::ReadWhatCame() {
  if (m_state != State::Joined || m_inputEnded) return;
  boost::system::error_code ec;
  m_socket.non_blocking(true, ec);
  while (!ec) {
    const std::size_t got = m_socket.read_some(boost::asio::buffer(m_chunk), ec);
    if (got > 0) m_tls.Feed(m_chunk, got);
  }
  Process();
}

}  // namespace localservice
