#include "protocol/BlockProtocol.h"

#include <openssl/ssl.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>

#include "base/Logger.h"
#include "protocol/ClientController.h"
#include "protocol/WireCodec.h"
#include "protocol/WireExceptions.h"
#include "protocol/WireMap.h"

namespace Halcor {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// The service's CA is the only trusted authority; no fall-back to the system
// store, and nothing older than TLS 1.2.
boost::asio::ssl::context MakeTlsContext(ClientController* owner) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  context.set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
  // An absolute path: changing the process's current folder would race with
  // every other thread that opens files by relative name.
  std::string folder = owner->GetProgramDir();
  std::string caFile = folder.empty() ? std::string("ca-cert.pem") : folder + "/ca-cert.pem";
  context.load_verify_file(caFile);
  return context;
}

bool IsIpAddress(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

BlockProtocol::BlockProtocol(ClientController* owner, HandlerFactory handlers, BlockProtocolSettings settings)
    : m_pOwner(owner),
      m_handlerFactory(std::move(handlers)),
      m_settings(settings),
      m_tlsContext(MakeTlsContext(owner)),
      m_strand(boost::asio::make_strand(m_io)),
      m_stream(m_io.get_executor(), m_tlsContext),
      m_timer(m_io),
      m_resolver(m_io),
      m_framer(settings.maxBlockPayload),
      m_readChunk(kReadChunk),
      m_dispatcher(owner, settings.maxHandlerThreads, settings.maxWaitingHandlerMessages) {}

BlockProtocol::~BlockProtocol() { Log("Discarding BP"); }

template <typename Fn>
void BlockProtocol::PostWeak(Fn fn) {
  std::weak_ptr<BlockProtocol> weak = weak_from_this();
  boost::asio::post(m_strand, [weak, fn = std::move(fn)]() mutable {
    if (auto self = weak.lock()) fn(*self);
  });
}

void BlockProtocol::Run(const std::string& host, int port) {
  // The owner may drop its pointer while this runs (from a handler, say);
  // the object, and the I/O service running here, must outlive the run.
  std::shared_ptr<BlockProtocol> self = shared_from_this();
  m_dispatcher.SetHandlers(m_handlerFactory ? m_handlerFactory() : MessageHandlerList{});
  // On a handler thread; the reading resumes on the strand.
  m_dispatcher.SetRoomCallback([weak = weak_from_this()] {
    if (auto connection = weak.lock()) connection->PostWeak([](BlockProtocol& me) { me.ResumeReading(); });
  });
  Connect(host, port);
  Log("io_service starting");
  {
    // While reading is paused for a handler thread's room and no timer is
    // armed, nothing is outstanding: without this the run would end there
    // and the connection fall silent. Only Shutdown's stop ends the run.
    auto work = boost::asio::make_work_guard(m_io);
    m_io.run();
  }
  Log("io_service finished");
  // Completions still queued hold references to this object; run them out
  // (every socket and timer is closed by now, so they only see the close).
  m_io.restart();
  m_io.run();
  // Here and not on the I/O thread's shutdown step: the I/O loop is over,
  // so waiting for a slow handler holds up nothing else.
  m_dispatcher.StopHandlerThreads();
  m_dispatcher.WaitHandlerThreads();
  if (m_bConnectFailed) {
    m_pOwner->OnConnectFail();
  } else {
    m_pOwner->OnConnectionClosed();
  }
}

void BlockProtocol::Connect(const std::string& host, int port) {
  m_strHost = host;
  m_strPort = std::to_string(port);
  Log("Trying to connect to " + host + " port " + m_strPort);
  boost::system::error_code ec;
  auto results = m_resolver.resolve(host, m_strPort, ec);
  if (ec) {
    Log("Unable to look up " + host + ": " + ec.message());
    Close();
    return;
  }
  for (const auto& entry : results) m_endpoints.push_back(entry.endpoint());
  if (!IsIpAddress(host)) SSL_set_tlsext_host_name(m_stream.native_handle(), host.c_str());
  m_stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  m_nState = kConnecting;
  boost::asio::dispatch(m_strand, [self = shared_from_this()] { self->ConnectNext(); });
}

void BlockProtocol::ConnectNext() {
  if (m_bClosing) return;
  if (m_nNextEndpoint >= m_endpoints.size()) {
    Log("No more address associated with host to try");
    m_bConnectFailed = true;
    Close();
    return;
  }
  tcp::endpoint endpoint = m_endpoints[m_nNextEndpoint++];
  boost::system::error_code ignored;
  m_stream.lowest_layer().close(ignored);
  Log("async_connect to " + endpoint.address().to_string() + " port " + std::to_string(endpoint.port()));
  ArmTimer(m_settings.connectTimeout);
  m_stream.lowest_layer().async_connect(
      endpoint, boost::asio::bind_executor(m_strand, [self = shared_from_this()](const boost::system::error_code& ec) {
        self->OnTcpConnect(ec);
      }));
}

void BlockProtocol::OnTcpConnect(const boost::system::error_code& ec) {
  if (m_bClosing) return;
  if (ec) {
    Log("Connect failed: " + ec.message());
    ConnectNext();
    return;
  }
  m_nState = kTcpConnected;
  m_stream.async_handshake(
      boost::asio::ssl::stream_base::client,
      boost::asio::bind_executor(m_strand, [self = shared_from_this()](const boost::system::error_code& ec) {
        self->OnHandshake(ec);
      }));
}

void BlockProtocol::OnHandshake(const boost::system::error_code& ec) {
  if (m_bClosing) return;
  if (ec) {
    // A refused certificate is no reason to try the host's other addresses.
    Log("Connect failed: " + ec.message());
    m_bConnectFailed = true;
    Close();
    return;
  }
  Log("TCP Connection established, negotiating SSL");
  m_nState = kConnected;
  ++m_nTimerGeneration;
  m_timer.cancel();
  StartRead();
  ArmTimer(m_settings.loginTimeout);
  m_pOwner->OnConnected();
}

void BlockProtocol::ArmTimer(std::chrono::milliseconds timeout) {
  std::uint64_t generation = ++m_nTimerGeneration;
  m_timer.expires_after(timeout);
  m_timer.async_wait(boost::asio::bind_executor(
      m_strand, [self = shared_from_this(), generation](const boost::system::error_code& ec) {
        self->OnTimer(ec, generation);
      }));
}

void BlockProtocol::OnTimer(const boost::system::error_code& ec, std::uint64_t generation) {
  if (ec == boost::asio::error::operation_aborted || generation != m_nTimerGeneration || m_bClosing) return;
  boost::system::error_code ignored;
  m_stream.lowest_layer().close(ignored);
  Log("Connect failed: " + (ec ? ec.message() : std::string("timed out")));
  m_bConnectFailed = true;
  Close();
}

void BlockProtocol::CancelTimer() {
  // dispatch, not post: from a handler on the strand the cancel takes effect
  // before a timer completion that is already queued behind it.
  std::weak_ptr<BlockProtocol> weak = weak_from_this();
  boost::asio::dispatch(m_strand, [weak] {
    if (auto self = weak.lock()) {
      ++self->m_nTimerGeneration;
      self->m_timer.cancel();
    }
  });
}

void BlockProtocol::StartRead() {
  m_stream.async_read_some(
      boost::asio::buffer(m_readChunk),
      boost::asio::bind_executor(m_strand, [self = shared_from_this()](const boost::system::error_code& ec,
                                                                       std::size_t bytes) {
        self->OnRead(ec, bytes);
      }));
}

void BlockProtocol::OnRead(const boost::system::error_code& ec, std::size_t bytes) {
  if (m_bClosing) return;
  if (ec) {
    std::size_t buffered = m_framer.Buffered();
    if (buffered > 0 && buffered < 4) {
      Log("Block header too short, expected 4 bytes, got " + std::to_string(bytes) +
          ", bufsize = " + std::to_string(buffered));
    } else if (buffered > 0) {
      Log("Connection ended inside a block (" + std::to_string(buffered) + " bytes buffered): " + ec.message());
    } else {
      Log("Read ended: " + ec.message());
    }
    Close();
    return;
  }
  m_framer.Append(m_readChunk.data(), bytes);
  ProcessBuffered();
}

void BlockProtocol::ProcessBuffered() {
  try {
    std::string block;
    for (;;) {
      if (m_bClosing) return;
      // A threaded message now could only be refused: read nothing more
      // until a handler thread frees room (ResumeReading).
      if (m_dispatcher.QueueFull()) {
        m_bReadPaused = true;
        Log("PROTOCOL: Reading paused: " + std::to_string(m_dispatcher.WaitingMessages()) +
            " messages wait for a handler thread");
        return;
      }
      BlockFramer::Result result = m_framer.Next(block);
      if (result == BlockFramer::Result::kTooBig) {
        Log("Block too big: " + std::to_string(m_framer.LastPayloadLength()));
        Close();
        return;
      }
      if (result == BlockFramer::Result::kNeedMore) {
        StartRead();
        return;
      }
      ProcessBlock(block);
    }
  } catch (const deserialization_exception& e) {
    Log(std::string("Error deserializing block ") + e.what());
    Close();
  } catch (const std::exception& e) {
    Log(std::string("Error handling protocol element ") + e.what());
    Close();
  } catch (...) {
    Log("Error handling protocol element (unknown exception)");
    Close();
  }
}

void BlockProtocol::ResumeReading() {
  if (!m_bReadPaused || m_bClosing || m_dispatcher.QueueFull()) return;
  m_bReadPaused = false;
  Log("PROTOCOL: Reading resumed");
  ProcessBuffered();
}

void BlockProtocol::ProcessBlock(const std::string& block) {
  std::shared_ptr<WireMap> map = deserialize_message(block);
  auto message = std::make_shared<Message>(map->GetMessage());
  if (IsLogEnabled()) Log("Pre-Dispatch: rx << " + message->DumpString());
  if (!m_dispatcher.Dispatch(message)) Log("Message '" + message->GetName() + "' NOT HANDLED (or failed)");
  Log("Dispatch done for '" + message->GetName() + "'");
}

bool BlockProtocol::Send(const std::shared_ptr<WireMap>& map) {
  if (!map) return false;
  if (IsLogEnabled()) Log("tx >> " + map->GetMessage().DumpString());
  if (m_nState != kConnected) {
    Log("Message not queued: not connected");
    return false;
  }
  if (m_bClosing) {
    Log("Message not queued: connection closing");
    return false;
  }
  std::string bytes;
  try {
    bytes = map->Serialize();
  } catch (const std::exception& e) {
    Log(std::string("Message not queued: cannot encode: ") + e.what());
    return false;
  }
  {
    MutexLock lock(m_sendMutex);
    std::uint64_t size = bytes.size();
    if (m_nQueuedBytes + size > m_settings.maxQueuedBytes) {
      Log("Message not queued: Message too big; msg_size=" + std::to_string(size) +
          ", queue_size=" + std::to_string(m_nQueuedBytes) + ", max=" + std::to_string(m_settings.maxQueuedBytes));
      return false;
    }
    m_sendQueue.push_back(std::move(bytes));
    m_nQueuedBytes += size;
    Log("Message queued: queue_size=" + std::to_string(m_nQueuedBytes));
  }
  PostWeak([](BlockProtocol& self) { self.StartNextWrite(); });
  return true;
}

void BlockProtocol::StartNextWrite() {
  boost::asio::const_buffer pending;
  {
    MutexLock lock(m_sendMutex);
    if (m_bClosing || m_bWriting || m_sendQueue.empty()) return;
    m_currentItem = std::move(m_sendQueue.front());
    m_sendQueue.pop_front();
    m_bWriting = true;
    // Left alone until the write completes: only OnWrite changes it.
    pending = boost::asio::buffer(m_currentItem);
  }
  boost::asio::async_write(
      m_stream, pending,
      boost::asio::bind_executor(m_strand, [self = shared_from_this()](const boost::system::error_code& ec,
                                                                       std::size_t bytes) {
        self->OnWrite(ec, bytes);
      }));
}

void BlockProtocol::OnWrite(const boost::system::error_code& ec, std::size_t bytes) {
  Log("handle_message_write sent " + std::to_string(bytes));
  if (ec) {
    // A message that did not go out is not counted as written: the stream is
    // broken, so the connection ends and the owner reconnects.
    if (ec != boost::asio::error::operation_aborted) Log("Write failed: " + ec.message());
    Close();
    return;
  }
  {
    MutexLock lock(m_sendMutex);
    m_bWriting = false;
    std::uint64_t size = m_currentItem.size();
    if (m_nQueuedBytes < size) {
      Log("Queue size counter out of sync; resetting to zero; qs=" + std::to_string(m_nQueuedBytes) +
          ", datalen=" + std::to_string(size));
      m_nQueuedBytes = 0;
    } else {
      m_nQueuedBytes -= size;
    }
    m_currentItem.clear();
  }
  StartNextWrite();
}

void BlockProtocol::Close() {
  if (m_bClosing.exchange(true)) return;
  m_dispatcher.StopHandlerThreads();
  PostWeak([](BlockProtocol& self) { self.Shutdown(); });
}

void BlockProtocol::Shutdown() {
  ++m_nTimerGeneration;
  m_timer.cancel();
  m_resolver.cancel();
  boost::system::error_code ignored;
  m_stream.lowest_layer().close(ignored);
  m_io.stop();
}

std::uint64_t BlockProtocol::GetQueuedBytes() const {
  MutexLock lock(m_sendMutex);
  return m_nQueuedBytes;
}

}  // namespace Halcor
