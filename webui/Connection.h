#pragma once
// One browser connection accepted by the web server. It reads requests from
// the socket (several may come one after another on a connection kept
// alive, or all at once when the browser pipelines them), hands each
// complete one to the request handler, and starts the reply the handler
// returns; the next
// request is read only when that reply has finished. A request the parser
// refuses is answered with its error status and the connection closes.
//
// Log: a request answered within RequestTally::kSlowSeconds is counted in
// the server's tally, not logged; a slower one (or any, at web log level 1
// or when the handler asks) gets its "took" line. So is a request the
// parser refuses: counted, its reason logged only at web log level 1.
//
// Time-outs: a request's head must arrive whole within the idle time-out of
// the moment the connection began waiting for it and within the head
// time-out of its first byte, so a sender that trickles header lines holds
// its place for seconds, not for the idle time-out; its body whole within
// the idle time-out of the head's end, however long the connection was idle
// before. Bytes trickling in extend neither. A reply must start a write at
// least that often.
//
// Every handler of the connection runs on its strand; Write, SetResponse
// and Finish may be called from any thread and are carried onto it.
//
// Waiting: without a whole request, idle or with part of one read. Only a
// waiting connection may be closed by the server to make room for a
// newcomer (CloseIfWaiting); one that is answering, or looking at bytes it
// has just read, may not.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Mutex.h"
#include "webui/RequestReader.h"
#include "webui/RequestTally.h"
#include "webui/Response.h"
#include "webui/SharedConstBuffer.h"

class Request;
class RequestHandler;
class WebController;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{30000};
  static constexpr std::chrono::milliseconds kDefaultHeadTimeout{5000};
  // Cookies are host-only: a domain attribute would make the browser refuse them on 127.0.0.1.
  static constexpr const char* kCookieDomain = "";

  // tally counts what the connection does not log one by one; none counts nothing.
  Connection(boost::asio::io_context& io, std::shared_ptr<RequestHandler> handler, WebController* core,
             std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout,
             std::shared_ptr<RequestTally> tally = nullptr,
             std::chrono::milliseconds headTimeout = kDefaultHeadTimeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  boost::asio::ip::tcp::socket& Socket() { return m_socket; }
  // A reply with work of its own (a relay) runs it here, so that it and the
  // connection never touch the request or the reply at the same time.
  const Strand& GetStrand() const { return m_strand; }
  // Begins reading; called once, after the accept, with the connection's number.
  void Start(std::uint32_t connectionId);

  // From any thread, for the server's limit on open connections.
  bool IsOpen() const;
  bool IsWaiting() const;
  // Orders waiting connections: the smaller, the longer it has waited.
  std::uint64_t WaitTicket() const { return m_waitTicket.load(std::memory_order_acquire); }
  // When Start was called, and whether any byte has been read from it since.
  Clock::time_point AcceptedAt() const { return Clock::time_point(Clock::duration(m_acceptedAt.load())); }
  bool AnythingRead() const { return m_anythingRead.load(std::memory_order_acquire); }
  // Whether anything has been read, or is waiting in the socket to be read:
  // a browser's request comes whole at once, while a connection opened to
  // hold a place sends nothing. From any thread, before Start too.
  bool RequestOnItsWay() EXCLUDES(m_socketMutex);
  // Closes the connection if it is waiting, and then only; a request that
  // comes whole meanwhile is dropped with it, unanswered.
  bool CloseIfWaiting();

  // For replies.
  void Write(SharedConstBuffer buffer, WriteHandler completion);
  // Replaces the current reply and starts the new one.
  void SetResponse(std::shared_ptr<Response> response);
  // The reply (the current one when null) is done: the next request is read
  // when the reply kept the connection, otherwise it closes. A reply that is
  // no longer the current one changes nothing.
  void Finish(const Response* reply = nullptr);
  // "WebServer: Req#<number>: " + text (one line end removed).
  void Log(std::string_view text) const;
  // For what anyone can cause at will: counted in the server's tally instead of a line.
  void Count(RequestTally::Kind kind) const;
  // Whether the request came as POST; otherwise logs that area refused it:
  // what it changes ("it changes ...") is taken only as POST.
  bool TakenOnlyAsPost(const Request& request, std::string_view area, std::string_view effect) const;

  // For the request handler, on the connection's strand.
  const std::shared_ptr<Request>& GetRequest() const { return m_request; }
  WebController* Core() const { return m_core; }
  int& RedirectCount() { return m_redirectCount; }
  void SetAlwaysLogTime(bool value) { m_alwaysLogTime = value; }
  void SetNeverLogTime(bool value) { m_neverLogTime = value; }
  // The port the browser connected to.
  std::uint16_t LocalPort() const { return m_localPort; }
  std::uint32_t Id() const { return m_connectionId; }

 private:
  enum class Phase : std::uint8_t { kBusy, kWaiting, kEvicted, kClosed };

  void StartRequest();
  // Waiting again after a read keeps the place in line of the wait it continues.
  void EnterWaiting(bool newWait = true);
  // False when the server closed the connection while it was waiting.
  bool LeaveWaiting();
  void ReadMore();
  void HandleRead(const boost::system::error_code& error, std::size_t bytes);
  void Advance(bool afterRead);
  // The head's first bytes are in: it has the head time-out from now.
  void HeadBegun();
  // The head is whole: the body has the idle time-out from now, in all.
  void HeadWhole();
  void Dispatch();
  void Refuse(int status);
  // Counts the request the parser refused, or logs why at web log level 1.
  void TellRefusal() const;
  void LogRequestHead() const;
  void ArmTimer();
  void HandleTimeout(const boost::system::error_code& error, std::uint64_t generation);
  // Logs the request's time and lets go of its reply.
  void EndExchange();
  void Close();
  std::string LoggedTarget() const;

  Strand m_strand;
  boost::asio::ip::tcp::socket m_socket;
  boost::asio::steady_timer m_timer;
  std::array<char, 16384> m_readChunk{};
  RequestReader m_reader;
  std::shared_ptr<RequestHandler> m_handler;
  WebController* m_core;
  std::shared_ptr<Request> m_request;
  std::shared_ptr<Response> m_response;
  const std::chrono::milliseconds m_idleTimeout;
  const std::shared_ptr<RequestTally> m_tally;
  const std::chrono::milliseconds m_headTimeout;
  Clock::time_point m_waitBegan;
  Clock::time_point m_deadline;
  bool m_headBegun = false;
  bool m_headWhole = false;
  bool m_timerPending = false;
  // Tells a wait replaced by one for an earlier deadline from the current one.
  std::uint64_t m_timerGeneration = 0;
  bool m_closed = false;
  bool m_writeFailed = false;
  bool m_keepAliveAllowed = false;
  bool m_alwaysLogTime = false;
  bool m_neverLogTime = false;
  int m_redirectCount = 0;
  std::uint32_t m_connectionId = 0;
  std::uint16_t m_localPort = 0;
  // Changed on the strand, except waiting to evicted by CloseIfWaiting.
  std::atomic<Phase> m_phase{Phase::kBusy};
  std::atomic<std::uint64_t> m_waitTicket{0};
  std::atomic<Clock::rep> m_acceptedAt{0};
  std::atomic<bool> m_anythingRead{false};
  // Taken around closing the socket and around RequestOnItsWay's look into
  // it, so that look never meets a descriptor closed or given to another file.
  Mutex m_socketMutex;
};
