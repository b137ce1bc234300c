/*
 * Reads the opening of an accepted connection in asynchronous steps and decides where its socket
 * goes. Start arms the deadline, then ReadNext and OnRead take turns: one fetches the bytes the
 * reader still wants, the other feeds them to it, until the reader reports the opening complete or
 * bad. A complete one leads to AnswerConnectivityTest or HandOn, a failure to Refuse with the
 * matching Closed value.
 */
#include "client/DirectPortOpening.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <string>

namespace {

// Translates the reader's fault into the kind that is counted; a fault without a case of its own
// counts as kUnreadable.
DirectPortOpening::Closed OpeningFault(TransferWireReader::Fault fault) {
  switch (fault) {
    case TransferWireReader::Fault::UnknownOpening:
      return DirectPortOpening::kUnknownByte;
    case TransferWireReader::Fault::UserIdLength:
      return DirectPortOpening::kBadIdLength;
    default:
      return DirectPortOpening::kUnreadable;
  }
}

}  // namespace

// The texts stand in the order of the Closed values, from kClosedEarly at 0 to kAnswerNotTaken at
// 6. A new kind needs its text at the same position.
DirectPortOpening::Shared::Shared(std::chrono::milliseconds deadline, PendingOpenings::Caps strangers,
                                  PendingOpenings::Caps friends, std::chrono::milliseconds logInterval)
    : deadline(deadline),
      pending(std::make_shared<PendingOpenings>("direct", strangers, friends, logInterval)),
      unanswered(std::make_shared<LogTally>(
          "Listeners: connections closed unanswered on the direct port",
          std::vector<std::string>{"closed the connection before their opening was complete",
                                   "failed before their opening was complete", "sent an unsupported first byte",
                                   "sent a LOW_CONNECT id length outside 1..255",
                                   "sent an opening that could not be read",
                                   "sent no complete opening within " + std::to_string(deadline.count()) + " ms",
                                   "did not take the answer to their connectivity test"},
          logInterval)) {}

// The base class is initialised first, so shared is still set when its members are read there; the
// move into m_shared empties it afterwards.
DirectPortOpening::DirectPortOpening(boost::asio::ip::tcp::socket socket, std::string address,
                                     std::shared_ptr<Shared> shared)
    : PortConnection(std::move(socket), std::move(address), shared->pending, shared->unanswered),
      m_shared(std::move(shared)) {
  m_reader.Expect(TransferWireReader::Frame::Opening);
}

void DirectPortOpening::Start(PendingOpenings::Ticket ticket) {
  Arm(ticket, m_shared->deadline, kLate);
  ReadNext();
}

void DirectPortOpening::ReadNext() {
  // async_read calls back only when all the wanted bytes are in or an error ends the read.
  // Wanted() must not exceed m_buffer, which has room for the longest user id.
  boost::asio::async_read(m_socket, boost::asio::buffer(m_buffer.data(), m_reader.Wanted()),
                          [self = Self<DirectPortOpening>()](const boost::system::error_code& error,
                                                             std::size_t bytes) { self->OnRead(error, bytes); });
}

void DirectPortOpening::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  // The connection may have been ended while this read was pending. The handler runs all the same
  // and must not refuse it a second time or read on.
  if (m_finished) return;
  if (error) {
    Refuse(error == boost::asio::error::eof ? kClosedEarly : kReadFailed);
    return;
  }
  std::size_t consumed = 0;
  switch (m_reader.Feed(std::string_view(m_buffer.data(), bytes), consumed)) {
    case TransferWireReader::Result::NeedMore:
      ReadNext();
      return;
    case TransferWireReader::Result::Bad:
      Refuse(OpeningFault(m_reader.fault()));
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
  // closed is tested before the handler is touched, because no handler may be called once the port
  // has closed. The peer gets its answer either way.
  if (!m_shared->closed && m_shared->connectivityTest) m_shared->connectivityTest(m_address);
  // Static because async_write returns at once and reads the byte later, when a local variable
  // would be gone.
  static const char kAnswer = static_cast<char>(transferwire::kConnectionTestOk);
  // Still under the deadline: a peer that never reads cannot hold the answer open.
  boost::asio::async_write(m_socket, boost::asio::buffer(&kAnswer, 1),
                           [self = Self<DirectPortOpening>()](const boost::system::error_code& error, std::size_t) {
                             if (self->m_finished) return;
                             if (error) return self->Refuse(kAnswerNotTaken);
                             self->Finish();
                           });
}

void DirectPortOpening::HandOn() {
  AcceptedOpening opening;
  opening.opening = m_reader.opening();
  opening.peerAddress = m_address;
  opening.userId = m_reader.ownId();
  opening.socket = HandOver();
  // Without an open socket, with the port closed or with no handler set, the opening goes out of
  // scope here undelivered.
  if (!opening.socket.IsOpen() || m_shared->closed || !m_shared->peerOpening) return;
  m_shared->peerOpening(std::move(opening));
}
