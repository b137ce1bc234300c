/*
 * Tests a port with a chain of asynchronous steps: connect, write one byte, read one byte, judge
 * it. A deadline runs beside the chain, and whichever ends first calls Finish, which reports the
 * result and turns later handlers into no-ops. The handlers share plain members without a lock, so
 * they must all run on one thread.
 */
#include "tools/local-service/ReachabilityProbe.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "transfer/TransferWire.h"

namespace localservice {

using boost::asio::ip::tcp;

std::shared_ptr<ReachabilityProbe> ReachabilityProbe::Start(const boost::asio::any_io_executor& executor,
                                                            const std::string& ip, int port,
                                                            std::chrono::milliseconds limit, Done done) {
  boost::system::error_code ec;
  // Takes only a numeric address; a host name fails here, as nothing is resolved.
  const auto address = boost::asio::ip::make_address(ip, ec);
  if (ec || port <= 0 || port > 65535) {
    // Answered from the executor too, so callers see one order of events.
    boost::asio::post(executor,
                      [done = std::move(done), port] { done(false, "no port to try (" + std::to_string(port) + ")"); });
    return nullptr;
  }
  // The probe must be owned by a shared_ptr before Run, which calls shared_from_this.
  auto probe = std::make_shared<ReachabilityProbe>(executor, std::move(done));
  probe->Run(tcp::endpoint(address, static_cast<unsigned short>(port)), limit);
  return probe;
}

ReachabilityProbe::ReachabilityProbe(const boost::asio::any_io_executor& executor, Done done)
    : m_socket(executor), m_deadline(executor), m_done(std::move(done)) {}

void ReachabilityProbe::Run(const tcp::endpoint& endpoint, std::chrono::milliseconds limit) {
  // One limit covers the whole exchange; no later step restarts it.
  m_deadline.expires_after(limit);
  m_deadline.async_wait([self = shared_from_this(), limit](const boost::system::error_code& ec) {
    if (!ec) self->Finish(false, "no answer within " + std::to_string(limit.count()) + " ms");
  });
  m_socket.async_connect(endpoint,
                         [self = shared_from_this()](const boost::system::error_code& ec) { self->OnConnected(ec); });
}

void ReachabilityProbe::OnConnected(const boost::system::error_code& ec) {
  // A handler may already be queued with success when the deadline or Cancel finishes the probe,
  // so its own error code is not enough to go by.
  if (m_finished) return;
  if (ec) {
    Finish(false, "connect failed: " + ec.message());
    return;
  }
  // A member, not a local, since the buffer must live until the write completes; the answer then
  // reuses it.
  m_byte = static_cast<unsigned char>(transferwire::Opening::ConnectivityTest);
  boost::asio::async_write(m_socket, boost::asio::buffer(&m_byte, 1),
                           [self = shared_from_this()](const boost::system::error_code& sent, std::size_t) {
                             if (self->m_finished) return;
                             if (sent) {
                               self->Finish(false, "send failed: " + sent.message());
                               return;
                             }
                             boost::asio::async_read(
                                 self->m_socket, boost::asio::buffer(&self->m_byte, 1),
                                 [self](const boost::system::error_code& read, std::size_t) { self->OnAnswer(read); });
                           });
}

void ReachabilityProbe::OnAnswer(const boost::system::error_code& ec) {
  if (m_finished) return;
  if (ec) {
    Finish(false, "no answer: " + ec.message());
  } else if (m_byte != transferwire::kConnectionTestOk) {
    Finish(false, "answered " + std::to_string(m_byte) + " instead of 3");
  } else {
    Finish(true, "answered 3");
  }
}

void ReachabilityProbe::Finish(bool open, const std::string& why) {
  if (m_finished) return;
  // Set before done runs, so a Cancel from inside the callback does nothing.
  m_finished = true;
  m_deadline.cancel();
  boost::system::error_code ignored;
  // Closing aborts a pending connect, write or read, whose handler then lets go of its reference
  // to the probe.
  m_socket.close(ignored);
  // Moved out so that whatever the callback holds is released when this call returns, even if that
  // includes the probe itself.
  Done done = std::move(m_done);
  done(open, why);
}

}  // namespace localservice
