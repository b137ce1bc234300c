#include "client/HttpPortReading.h"

#include <algorithm>

#include "base/Logger.h"

namespace {
constexpr std::string_view kHeadEnd = "\r\n\r\n";
}  // namespace

HttpPortReading::HttpPortReading(boost::asio::ip::tcp::socket socket, std::string address,
                                 std::shared_ptr<Shared> shared)
    : PortConnection(std::move(socket), std::move(address), shared->pending), m_shared(std::move(shared)) {}

void HttpPortReading::Start(PendingOpenings::Ticket ticket) {
  Arm(ticket, m_shared->deadline, "A request from " + m_address + " did not come whole in time; closed");
  ReadNext();
}

void HttpPortReading::ReadNext() {
  const std::size_t want = std::min(m_buffer.size(), m_shared->maxBytes - m_head.size());
  m_socket.async_read_some(boost::asio::buffer(m_buffer.data(), want),
                           [self = Self<HttpPortReading>()](const boost::system::error_code& error, std::size_t bytes) {
                             self->OnRead(error, bytes);
                           });
}

void HttpPortReading::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  if (m_finished) return;
  if (error) {
    Log("Listeners: The connection from " + m_address + " on the HTTP port ended before its request (" +
        error.message() + ")");
    Finish();
    return;
  }
  const std::size_t from = m_head.size() < kHeadEnd.size() ? 0 : m_head.size() - (kHeadEnd.size() - 1);
  m_head.append(m_buffer.data(), bytes);
  const std::size_t end = m_head.find(kHeadEnd, from);
  if (end != std::string::npos) {
    // Whatever follows the blank line is no part of a file request.
    m_head.resize(end + kHeadEnd.size());
    HandOn();
    return;
  }
  if (m_head.size() >= m_shared->maxBytes) {
    Log("Listeners: A request from " + m_address + " is longer than " + std::to_string(m_shared->maxBytes) +
        " bytes; closed");
    Finish();
    return;
  }
  ReadNext();
}

void HttpPortReading::HandOn() {
  const std::optional<HttpPortRequest::Encrypted> request = HttpPortRequest::ParseHead(m_head);
  if (!request) {
    Log("Listeners: A request from " + m_address + " on the HTTP port is no file request; closed");
    Finish();
    return;
  }
  platform::TcpSocket socket = HandOver();
  if (!socket.IsOpen() || m_shared->closed || !m_shared->request) return;
  m_shared->request(std::move(socket), m_address, *request);
}
