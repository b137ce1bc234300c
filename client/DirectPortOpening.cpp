#include "client/DirectPortOpening.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/Logger.h"

namespace {

const char* FaultText(TransferWireReader::Fault fault) {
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
    : m_socket(std::move(socket)),
      m_deadline(m_socket.get_executor()),
      m_address(std::move(address)),
      m_shared(std::move(shared)) {
  m_reader.Expect(TransferWireReader::Frame::Opening);
}

DirectPortOpening::~DirectPortOpening() {
  // A handler dropped unrun (the loop ended) still gives its place back.
  if (!m_finished) m_shared->pending.Leave(m_address);
}

void DirectPortOpening::Start() {
  m_shared->live[this] = weak_from_this();
  m_deadline.expires_after(m_shared->deadline);
  m_deadline.async_wait(
      [self = shared_from_this()](const boost::system::error_code& error) { self->OnDeadline(error); });
  ReadNext();
}

void DirectPortOpening::Close() { Finish(); }

void DirectPortOpening::ReadNext() {
  boost::asio::async_read(m_socket, boost::asio::buffer(m_buffer.data(), m_reader.Wanted()),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                            self->OnRead(error, bytes);
                          });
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
      Log(std::string("Listeners: Error on Accept - ") + FaultText(m_reader.fault()) + " from " + m_address +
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

void DirectPortOpening::OnDeadline(const boost::system::error_code& error) {
  if (error || m_finished) return;
  Log("Listeners: " + m_address + " sent no complete opening within " + std::to_string(m_shared->deadline.count()) +
      " ms; closed");
  Finish();
}

void DirectPortOpening::AnswerConnectivityTest() {
  if (!m_shared->closed && m_shared->connectivityTest) m_shared->connectivityTest(m_address);
  static const char kAnswer = static_cast<char>(transferwire::kConnectionTestOk);
  // Still under the deadline: a peer that never reads cannot hold the answer open.
  boost::asio::async_write(m_socket, boost::asio::buffer(&kAnswer, 1),
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             if (self->m_finished) return;
                             if (error) Log("Listeners: Error in sending back CONNECTIONTESTOK! (" + error.message() + ")");
                             self->Finish();
                           });
}

void DirectPortOpening::HandOn() {
  AcceptedOpening opening;
  opening.opening = m_reader.opening();
  opening.peerAddress = m_address;
  opening.userId = m_reader.ownId();
  m_deadline.cancel();
  boost::system::error_code ignored;
  opening.socket = platform::TcpSocket::Adopt(m_socket.release(ignored));
  Finish();
  if (!opening.socket.IsOpen()) {
    Log("Listeners: the connection from " + m_address + " could not be handed on; closed");
    return;
  }
  if (m_shared->closed || !m_shared->peerOpening) return;
  m_shared->peerOpening(std::move(opening));
}

void DirectPortOpening::Finish() {
  if (m_finished) return;
  m_finished = true;
  m_deadline.cancel();
  boost::system::error_code ignored;
  if (m_socket.is_open()) m_socket.close(ignored);
  m_shared->pending.Leave(m_address);
  m_shared->live.erase(this);
}
