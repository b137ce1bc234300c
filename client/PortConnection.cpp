/*
 * Brings each way a connection can end, by deadline, refusal, hand-over or Close, to Finish, where
 * m_finished lets only the first call act. The destructor gives the place back when Finish never
 * ran.
 */
#include "client/PortConnection.h"

#include "base/Logger.h"

PortConnection::PortConnection(boost::asio::ip::tcp::socket socket, std::string address,
                               std::shared_ptr<PendingOpenings> pending, std::shared_ptr<LogTally> closed)
    : m_socket(std::move(socket)),
      m_deadline(m_socket.get_executor()),
      m_address(std::move(address)),
      m_pending(std::move(pending)),
      m_closed(std::move(closed)) {}

PortConnection::~PortConnection() {
  if (!m_finished) m_pending->Leave(m_ticket);
}

void PortConnection::Arm(PendingOpenings::Ticket ticket, std::chrono::milliseconds deadline, std::size_t lateKind) {
  m_ticket = ticket;
  m_deadline.expires_after(deadline);
  m_deadline.async_wait([self = shared_from_this(), lateKind](const boost::system::error_code& error) {
    // Cancelling gives the wait an error, but a wait that had already expired may still arrive
    // without one, hence the second test.
    if (error || self->m_finished) return;
    self->Refuse(lateKind);
  });
}

void PortConnection::Refuse(std::size_t kind) {
  if (m_closed) m_closed->Count(kind);
  Finish();
}

platform::TcpSocket PortConnection::HandOver() {
  boost::system::error_code ignored;
  // Released before Finish, which would close a socket still open; if the release fails, Finish
  // does close it.
  platform::TcpSocket socket = platform::TcpSocket::Adopt(m_socket.release(ignored));
  Finish();
  if (!socket.IsOpen()) Log("Listeners: the connection from " + m_address + " could not be handed on; closed");
  return socket;
}

void PortConnection::Finish() {
  if (m_finished) return;
  m_finished = true;
  m_deadline.cancel();
  boost::system::error_code ignored;
  if (m_socket.is_open()) m_socket.close(ignored);
  m_pending->Leave(m_ticket);
}
