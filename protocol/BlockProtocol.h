#pragma once
// The client end of the one TLS connection to the service's message server.
// One object per connection attempt: Run resolves the host, connects to each
// address in turn, performs the TLS handshake (server certificate checked
// against "ca-cert.pem" and the host name, TLS 1.2 or later), then reads
// blocks and dispatches their messages until the connection ends, and tells
// the owner how it ended. Every TLS read and write runs on the connection's
// strand on the thread that calls Run; Send and Close only queue work there.
// Nothing on that thread waits for a handler thread: while the messages that
// wait for one fill their queue, reading pauses, and it resumes as soon as a
// handler thread frees room.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "protocol/BlockFramer.h"
#include "protocol/MessageDispatcher.h"
#include "protocol/MessageHandler.h"

class ClientController;
class WireMap;

struct BlockProtocolSettings {
  // Each connect attempt, TLS handshake included.
  std::chrono::milliseconds connectTimeout{30000};
  // The wait for the login answer after the handshake.
  std::chrono::milliseconds loginTimeout{30000};
  std::uint64_t maxBlockPayload = 0x80000;
  std::uint64_t maxQueuedBytes = 2097152;
  std::size_t maxHandlerThreads = 4;
  // Threaded messages that wait for a busy handler thread; while this many
  // wait, the connection reads nothing more.
  std::size_t maxWaitingHandlerMessages = 16;
};

namespace Halcor {

class BlockProtocol : public std::enable_shared_from_this<BlockProtocol> {
 public:
  enum State { kIdle = 0, kConnecting = 1, kTcpConnected = 2, kConnected = 3 };
  using HandlerFactory = std::function<MessageHandlerList()>;

  // Throws (boost::system::system_error) when "ca-cert.pem" cannot be loaded
  // from the owner's program folder. The handler factory builds the handler
  // list when Run starts.
  BlockProtocol(ClientController* owner, HandlerFactory handlers, BlockProtocolSettings settings = {});
  virtual ~BlockProtocol();
  BlockProtocol(const BlockProtocol&) = delete;
  BlockProtocol& operator=(const BlockProtocol&) = delete;

  // The body of the "protocol" thread; returns when the connection is over,
  // after calling exactly one of OnConnectFail and OnConnectionClosed.
  // The object must be held by a shared pointer; Run keeps it alive until it
  // returns, so the owner may drop its pointer at any time.
  void Run(const std::string& host, int port);
  // Encodes and queues the message; false (logged, dropped) when not
  // connected, closing, or the queue would exceed its limit. Any thread.
  bool Send(const std::shared_ptr<WireMap>& map);
  // Asks the connection to shut down; any thread, any number of times.
  void Close();
  // Stops the login time-out; the owner calls it when the server accepts the login.
  virtual void CancelTimer();

  int GetState() const { return m_nState.load(); }
  std::uint64_t GetQueuedBytes() const;

 private:
  using tcp = boost::asio::ip::tcp;

  void Connect(const std::string& host, int port);
  void ConnectNext();
  void OnTcpConnect(const boost::system::error_code& ec);
  void OnHandshake(const boost::system::error_code& ec);
  void ArmTimer(std::chrono::milliseconds timeout);
  void OnTimer(const boost::system::error_code& ec, std::uint64_t generation);
  void StartRead();
  void OnRead(const boost::system::error_code& ec, std::size_t bytes);
  void ProcessBuffered();
  void ResumeReading();
  void ProcessBlock(const std::string& block);
  void StartNextWrite();
  void OnWrite(const boost::system::error_code& ec, std::size_t bytes);
  void Shutdown();
  // Runs fn on the strand without keeping the object alive.
  template <typename Fn>
  void PostWeak(Fn fn);

  ClientController* m_pOwner;
  HandlerFactory m_handlerFactory;
  BlockProtocolSettings m_settings;

  boost::asio::io_context m_io;
  boost::asio::ssl::context m_tlsContext;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  boost::asio::ssl::stream<tcp::socket> m_stream;
  boost::asio::steady_timer m_timer;
  tcp::resolver m_resolver;

  std::atomic<int> m_nState{kIdle};
  std::atomic<bool> m_bClosing{false};
  bool m_bConnectFailed = false;
  std::uint64_t m_nTimerGeneration = 0;  // stale timer completions are ignored

  std::string m_strHost;
  std::string m_strPort;
  std::vector<tcp::endpoint> m_endpoints;
  std::size_t m_nNextEndpoint = 0;

  BlockFramer m_framer;
  std::vector<char> m_readChunk;
  bool m_bReadPaused = false;  // no read started while handler messages fill their queue

  mutable Mutex m_sendMutex;
  std::deque<std::string> m_sendQueue GUARDED_BY(m_sendMutex);
  std::string m_currentItem GUARDED_BY(m_sendMutex);
  std::uint64_t m_nQueuedBytes GUARDED_BY(m_sendMutex) = 0;
  bool m_bWriting GUARDED_BY(m_sendMutex) = false;

  MessageDispatcher m_dispatcher;
};

}  // namespace Halcor
