#include "client/DirectPortOpening.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/Logger.h"

namespace {

const char* OpeningFaultText(TransferWireReader::Fault fault) {
  switch (fault) {
    case TransferWireReader::Fault::UnknownOpening:
      return "an unsupported first byte";
    case TransferWireReader::Fault::UserIdLength:
      return "a LOW_CONNECT id length outside 1..255";
    default:
      return "an opening it could not read";
  }
}

}  // namespace

DirectPortOpening::DirectPortOpening(boost::asio::ip::tcp::socket socket, std::string address,
                                     std::shared_ptr<Shared> shared)
    : PortConnection(std::move(socket), std::move(address), shared->pending), m_shared(std::move(shared)) {
  m_reader.Expect(TransferWireReader::Frame::Opening);
}

void DirectPortOpening::Start(PendingOpenings::Ticket ticket) {
  Arm(ticket, m_shared->deadline,
      m_address + " sent no complete opening within " + std::to_string(m_shared->deadline.count()) + " ms; closed");
  ReadNext();
}

void DirectPortOpening::ReadNext() {
  boost::asio::async_read(m_socket, boost::asio::buffer(m_buffer.data(), m_reader.Wanted()),
                          [self = Self<DirectPortOpening>()](const boost::system::error_code& error,
                                                             std::size_t bytes) { self->OnRead(error, bytes); });
}

void DirectPortOpening::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  if (m_finished) return;
  if (error) {
    if (error == boost::asio::error::eof) {
      Log("Listeners: " + m_address + " closed the connection before its opening was complete");
    } else {
      Log("Listeners: Error in recieving command in OnAcceptOnListening! (" + m_address + ": " + error.message() +
          ")");
    }
    Finish();
    return;
  }
  std::size_t consumed = 0;
  switch (m_reader.Feed(std::string_view(m_buffer.data(), bytes), consumed)) {
    case TransferWireReader::Result::NeedMore:
      ReadNext();
      return;
    case TransferWireReader::Result::Bad:
      Log(std::string("Listeners: Error on Accept - ") + OpeningFaultText(m_reader.fault()) + " from " + m_address +
          "; closed");
      Finish();
      return;
    case TransferWireReader::Result::Complete:
      break;
  }
  if (m_reader.opening() == transferwire::Opening::ConnectivityTest) {
    AnswerConnectivityTest();
  } else {
    HandOn();
  }
}

void DirectPortOpening::AnswerConnectivityTest() {
  if (!m_shared->closed && m_shared->connectivityTest) m_shared->connectivityTest(m_address);
  static const char kAnswer = static_cast<char>(transferwire::kConnectionTestOk);
  // Still under the deadline: a peer that never reads cannot hold the answer open.
  boost::asio::async_write(m_socket, boost::asio::buffer(&kAnswer, 1),
                           [self = Self<DirectPortOpening>()](const boost::system::error_code& error, std::size_t) {
                             if (self->m_finished) return;
                             if (error) {
                               Log("Listeners: Error in sending back CONNECTIONTESTOK! (" + error.message() + ")");
                             }
                             self->Finish();
                           });
}

void DirectPortOpening::HandOn() {
  AcceptedOpening opening;
  opening.opening = m_reader.opening();
  opening.peerAddress = m_address;
  opening.userId = m_reader.ownId();
  opening.socket = HandOver();
  if (!opening.socket.IsOpen() || m_shared->closed || !m_shared->peerOpening) return;
  m_shared->peerOpening(std::move(opening));
}
