#include "webui/Connection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/Logger.h"
#include "webui/LogMask.h"
#include "webui/Request.h"
#include "webui/RequestHandler.h"
#include "webui/TextResponse.h"
#include "webui/WebController.h"
#include "webui/WebLogLevel.h"

namespace asio = boost::asio;

namespace {

// Asio's own conditions hand the socket at most 64 KiB per step, each step
// a trip through the I/O threads; this one offers all that is left, so the
// kernel takes what its buffer holds and a step waits only when it is full.
std::size_t AllThatIsLeft(const boost::system::error_code& error, std::size_t) {
  return error ? 0 : std::numeric_limits<std::size_t>::max();
}

// Process-wide, so tickets of all connections compare.
std::uint64_t NextWaitTicket() {
  static std::atomic<std::uint64_t> tickets{0};
  return ++tickets;
}

}  // namespace

Connection::Connection(asio::io_context& io, std::shared_ptr<RequestHandler> handler, WebController* core,
                       std::chrono::milliseconds idleTimeout, std::shared_ptr<RequestTally> tally,
                       std::chrono::milliseconds headTimeout)
    : m_strand(asio::make_strand(io)),
      m_socket(io),
      m_timer(io),
      m_handler(std::move(handler)),
      m_core(core),
      m_idleTimeout(idleTimeout),
      m_tally(std::move(tally)),
      m_headTimeout(headTimeout) {}

Connection::~Connection() = default;

void Connection::Start(std::uint32_t connectionId) {
  // Waiting from the accept on, in the order of the accepts; no handler runs yet.
  m_acceptedAt.store(Clock::now().time_since_epoch().count());
  EnterWaiting();
  asio::dispatch(m_strand, [self = shared_from_this(), connectionId] {
    self->m_connectionId = connectionId;
    boost::system::error_code error;
    self->m_localPort = self->m_socket.local_endpoint(error).port();
    self->StartRequest();
  });
}

void Connection::StartRequest() {
  m_request = std::make_shared<Request>();
  m_redirectCount = 0;
  m_alwaysLogTime = false;
  m_neverLogTime = false;
  m_waitBegan = Clock::now();
  m_deadline = m_waitBegan + m_idleTimeout;
  m_headBegun = false;
  m_headWhole = false;
  ArmTimer();
  if (m_reader.Buffered() > 0) {
    Advance(false);  // a pipelined request may be whole already: then it never waits
  } else {
    EnterWaiting();
    ReadMore();
  }
}

void Connection::EnterWaiting(bool newWait) {
  // Only this connection leaves the busy phase, so nothing can change it between the look and the store.
  if (m_phase.load(std::memory_order_acquire) != Phase::kBusy) return;
  if (newWait) m_waitTicket.store(NextWaitTicket(), std::memory_order_release);
  m_phase.store(Phase::kWaiting, std::memory_order_release);
}

bool Connection::LeaveWaiting() {
  Phase seen = Phase::kWaiting;
  return m_phase.compare_exchange_strong(seen, Phase::kBusy, std::memory_order_acq_rel) || seen == Phase::kBusy;
}

bool Connection::IsOpen() const {
  const Phase phase = m_phase.load(std::memory_order_acquire);
  return phase == Phase::kBusy || phase == Phase::kWaiting;
}

bool Connection::IsWaiting() const { return m_phase.load(std::memory_order_acquire) == Phase::kWaiting; }

bool Connection::CloseIfWaiting() {
  Phase seen = Phase::kWaiting;
  if (!m_phase.compare_exchange_strong(seen, Phase::kEvicted, std::memory_order_acq_rel)) return false;
  asio::dispatch(m_strand, [self = shared_from_this()] { self->Close(); });
  return true;
}

bool Connection::RequestOnItsWay() {
  if (AnythingRead()) return true;
  MutexLock lock(m_socketMutex);
  if (!m_socket.is_open()) return false;
  int waiting = 0;
  return ::ioctl(m_socket.native_handle(), FIONREAD, &waiting) == 0 && waiting > 0;
}

void Connection::ReadMore() {
  m_socket.async_read_some(asio::buffer(m_readChunk),
                           asio::bind_executor(m_strand, [self = shared_from_this()](
                                                             const boost::system::error_code& error,
                                                             std::size_t bytes) { self->HandleRead(error, bytes); }));
}

void Connection::HandleRead(const boost::system::error_code& error, std::size_t bytes) {
  if (m_closed) return;
  if (error) {
    // The old uninstaller writes its line without a line feed and closes its
    // side; the parser refuses that line with a log line.
    if (error == asio::error::eof && m_reader.FeedRest(*m_request) == ConsumeResult::Invalid) TellRefusal();
    Close();
    return;
  }
  // Busy while it looks at the bytes: a request that has come whole is
  // never taken for part of one and closed for a newcomer.
  if (!LeaveWaiting()) {
    // Closed for a newcomer just before these bytes came.
    Close();
    return;
  }
  m_anythingRead.store(true, std::memory_order_release);
  m_reader.Append(std::string_view(m_readChunk.data(), bytes));
  Advance(true);
}

void Connection::Advance(bool afterRead) {
  const ConsumeResult result = m_reader.Feed(*m_request);
  switch (result) {
    case ConsumeResult::NeedMore:
      EnterWaiting(!afterRead);  // after a read, still the wait that began before it
      HeadBegun();
      ReadMore();
      return;
    case ConsumeResult::NeedBody:
      EnterWaiting(!afterRead);
      HeadWhole();
      ReadMore();
      return;
    case ConsumeResult::Complete:
    case ConsumeResult::Invalid:
      break;
  }
  if (!LeaveWaiting()) {
    // Closed for a newcomer just before its request came whole.
    Close();
    return;
  }
  if (result == ConsumeResult::Invalid) {
    TellRefusal();
    Refuse(m_request->ErrorStatus());
    return;
  }
  LogRequestHead();
  Dispatch();
}

void Connection::HeadBegun() {
  if (m_headBegun) return;
  m_headBegun = true;
  m_deadline = std::min(m_deadline, Clock::now() + m_headTimeout);
  ArmTimer();
}

void Connection::HeadWhole() {
  if (m_headWhole) return;
  m_headWhole = true;
  m_deadline = Clock::now() + m_idleTimeout;
  ArmTimer();
}

void Connection::Dispatch() {
  std::shared_ptr<Response> response;
  try {
    response = m_handler->HandleRequest(shared_from_this(), m_request);
  } catch (const std::exception& e) {
    Log(std::string("The request handler failed: ") + e.what());
  } catch (...) {
    Log("The request handler failed");
  }
  if (!response) {
    Log("Dispatch did not return a response");
    return;
  }
  if (GetWebLogLevel() >= 1) {
    Log("Response headers:");
    for (const auto& [name, value] : response->Headers()) Log(HeaderLogLine(name, value));
    for (std::size_t i = 0; i < response->Cookies().size(); ++i) Log("Set-Cookie");
  }
  // A HEAD reply carries its body anyway, so the browser must not wait for another reply on it.
  m_keepAliveAllowed = m_request->WantsKeepAlive() && m_request->Method() != "HEAD";
  response->AllowKeepAlive(m_keepAliveAllowed);
  m_response = response;
  response->Start();
}

void Connection::Refuse(int status) {
  if (status == 0) {
    Close();
    return;
  }
  auto reply = std::make_shared<TextResponse>(weak_from_this());
  reply->SetStatus(status);
  reply->SetHeader("Content-Type", "text/html");
  reply->SetBody("<html><head></head><body><h3>" + StatusLine(status).substr(9) + "</h3></body></html>");
  m_keepAliveAllowed = false;
  m_response = reply;
  reply->Start();
}

void Connection::SetResponse(std::shared_ptr<Response> response) {
  asio::dispatch(m_strand, [self = shared_from_this(), response = std::move(response)] {
    if (self->m_closed) return;
    self->m_response = response;
    if (!response) return;
    response->AllowKeepAlive(self->m_keepAliveAllowed);
    response->Start();
  });
}

void Connection::Write(SharedConstBuffer buffer, WriteHandler completion) {
  asio::dispatch(m_strand, [self = shared_from_this(), buffer = std::move(buffer),
                            completion = std::move(completion)]() mutable {
    if (self->m_closed) {
      asio::post(self->m_strand, [completion = std::move(completion)] {
        completion(asio::error::operation_aborted, 0);
      });
      return;
    }
    self->m_deadline = Clock::now() + self->m_idleTimeout;
    self->ArmTimer();
    asio::async_write(self->m_socket, buffer, AllThatIsLeft,
                      asio::bind_executor(self->m_strand, [self, completion = std::move(completion)](
                                                              const boost::system::error_code& error,
                                                              std::size_t bytes) {
                        if (error) self->m_writeFailed = true;
                        completion(error, bytes);
                      }));
  });
}

void Connection::Finish(const Response* reply) {
  asio::dispatch(m_strand, [self = shared_from_this(), reply] {
    if (self->m_closed || (reply != nullptr && reply != self->m_response.get())) return;
    const bool keep = self->m_response && self->m_response->KeepsAlive() && !self->m_writeFailed;
    self->EndExchange();
    if (keep) {
      self->StartRequest();
    } else {
      self->Close();
    }
  });
}

void Connection::EndExchange() {
  if (!m_response) return;
  const double seconds = m_response->ElapsedSeconds();
  if ((seconds > RequestTally::kSlowSeconds || m_alwaysLogTime) && !m_neverLogTime) {
    std::string line = LoggedTarget();
    if (m_request && !m_request->UpstreamNote().empty()) line += " " + m_request->UpstreamNote();
    char took[64];
    std::snprintf(took, sizeof took, " took %0.3f sec", seconds);
    Log(line + took);
  } else {
    Count(RequestTally::Kind::kAnswered);
  }
  const auto response = std::move(m_response);
  m_response.reset();
  response->Cancel();
}

void Connection::Close() {
  if (m_closed) return;
  m_closed = true;
  m_phase.store(Phase::kClosed, std::memory_order_release);
  EndExchange();
  m_timer.cancel();
  boost::system::error_code ignored;
  MutexLock lock(m_socketMutex);
  m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  m_socket.close(ignored);
}

void Connection::ArmTimer() {
  // A wait that ends before the deadline catches up with it when it ends;
  // a deadline brought forward needs a wait of its own.
  if (m_timerPending && m_timer.expiry() <= m_deadline) return;
  m_timerPending = true;
  m_timer.expires_at(m_deadline);  // ends the wait for the later deadline, if any
  const std::uint64_t generation = ++m_timerGeneration;
  m_timer.async_wait(asio::bind_executor(m_strand, [self = shared_from_this(), generation](
                                                       const boost::system::error_code& error) {
    self->HandleTimeout(error, generation);
  }));
}

void Connection::HandleTimeout(const boost::system::error_code& error, std::uint64_t generation) {
  if (generation != m_timerGeneration) return;  // replaced by a wait for an earlier deadline
  m_timerPending = false;
  if (error == asio::error::operation_aborted || m_closed) return;
  // The deadline moves on with every write and request; the timer only catches up with it.
  if (Clock::now() < m_deadline) {
    ArmTimer();
    return;
  }
  Log("HTTP Timeout processing " + LoggedTarget());
  Close();
}

void Connection::LogRequestHead() const {
  if (GetWebLogLevel() < 1) return;
  Log("Request headers:");
  for (const auto& [name, value] : m_request->HeaderLines()) Log(HeaderLogLine(name, value));
  Log("Request body: " + MaskSecretParams(m_request->Body()));
}

void Connection::Log(std::string_view text) const {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  ::Log("WebServer: Req#" + std::to_string(m_connectionId) + ": " + std::string(text));
}

void Connection::TellRefusal() const {
  const std::string& reason = m_request->Refusal();
  if (reason.empty()) return;
  // Its own line only when the user asked for every request's.
  if (GetWebLogLevel() >= 1) {
    ::Log(reason);
  } else {
    Count(RequestTally::RefusalKind(m_request->ErrorStatus()));
  }
}

void Connection::Count(RequestTally::Kind kind) const {
  if (m_tally) m_tally->Count(kind);
}

bool Connection::TakenOnlyAsPost(const Request& request, std::string_view area, std::string_view effect) const {
  if (request.Method() == "POST") return true;
  Log(std::string(area) + ": refused " + request.Path() + " sent with " + LogExcerpt(request.Method()) + "; " +
      std::string(effect) + " and is taken only as POST");
  return false;
}

std::string Connection::LoggedTarget() const {
  // The target as sent, not decoded: a decoded "&" inside a password would
  // look like the start of the next parameter and escape the mask.
  return m_request ? MaskSecretsInTarget(m_request->Target()) : std::string();
}
