/*
 * Collects a request head through a chain of asynchronous reads: Start arms the deadline, then
 * ReadNext and OnRead alternate until the blank line, the size limit or an error. HandOn parses
 * the head and passes the socket to the shared handler; the other outcomes go through Refuse with
 * their kind.
 */
#include "client/HttpPortReading.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {
constexpr std::string_view kHeadEnd = "\r\n\r\n";
}  // namespace

// The texts stand in the order of the Closed values that count them; a new kind needs its text at
// the same place.
HttpPortReading::Shared::Shared(std::chrono::milliseconds deadline, std::size_t maxBytes,
                                PendingOpenings::Caps strangers, PendingOpenings::Caps friends,
                                std::chrono::milliseconds logInterval)
    : deadline(deadline),
      maxBytes(maxBytes),
      pending(std::make_shared<PendingOpenings>("HTTP", strangers, friends, logInterval)),
      unanswered(std::make_shared<LogTally>(
          "Listeners: connections closed unanswered on the HTTP port",
          std::vector<std::string>{"ended before their request",
                                   "sent a request longer than " + std::to_string(maxBytes) + " bytes",
                                   "sent a request that is no file request",
                                   "whose request did not come whole in time"},
          logInterval)) {}

HttpPortReading::HttpPortReading(boost::asio::ip::tcp::socket socket, std::string address,
                                 std::shared_ptr<Shared> shared)
    : PortConnection(std::move(socket), std::move(address), shared->pending, shared->unanswered),
      m_shared(std::move(shared)) {}

void HttpPortReading::Start(PendingOpenings::Ticket ticket) {
  Arm(ticket, m_shared->deadline, kLate);
  ReadNext();
}

void HttpPortReading::ReadNext() {
  // OnRead reads on only while the head is below maxBytes, so a follow-up read never asks for 0
  // bytes and the head never outgrows the limit.
  const std::size_t want = std::min(m_buffer.size(), m_shared->maxBytes - m_head.size());
  m_socket.async_read_some(boost::asio::buffer(m_buffer.data(), want),
                           [self = Self<HttpPortReading>()](const boost::system::error_code& error, std::size_t bytes) {
                             self->OnRead(error, bytes);
                           });
}

void HttpPortReading::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  if (m_finished) return;
  if (error) {
    Refuse(kEndedEarly);
    return;
  }
  // The blank line may be split between reads, so the search starts 3 bytes before the new data:
  // with 100 bytes held, at 97.
  const std::size_t from = m_head.size() < kHeadEnd.size() ? 0 : m_head.size() - (kHeadEnd.size() - 1);
  m_head.append(m_buffer.data(), bytes);
  const std::size_t end = m_head.find(kHeadEnd, from);
  // Tested before the size, so a head that ends exactly at maxBytes is still accepted.
  if (end != std::string::npos) {
    // Whatever follows the blank line is no part of a file request.
    m_head.resize(end + kHeadEnd.size());
    HandOn();
    return;
  }
  if (m_head.size() >= m_shared->maxBytes) {
    Refuse(kTooLong);
    return;
  }
  ReadNext();
}

void HttpPortReading::HandOn() {
  const std::optional<HttpPortRequest::Encrypted> request = HttpPortRequest::ParseHead(m_head);
  if (!request) {
    Refuse(kNoFileRequest);
    return;
  }
  platform::TcpSocket socket = HandOver();
  if (!socket.IsOpen() || m_shared->closed || !m_shared->request) return;
  m_shared->request(std::move(socket), m_address, *request);
}
