#include "transfer/UploadExchange.h"

#include <algorithm>

UploadExchange::UploadExchange(TlsSocket& socket, ExchangeLimits limits) : m_socket(socket), m_limits(limits) {
  m_socket.Tcp().SetWaitLimit(m_limits.wait);
  m_socket.Tcp().Tuning().HoldUnsentTo(kUnsentBytes);
}

ExchangeResult UploadExchange::NextCommand(Command& command) {
  ExchangeResult result;
  m_reader.Expect(TransferWireReader::Frame::Command);
  result.io = ReadFrame(m_socket, m_reader, ExchangeLimits::ForAnswer(m_limits.frame));
  if (!result.io.ok()) return result;
  result.fault = m_reader.fault();
  // A negative size ends a whole request: it is answered as a size that differs, and the session goes on.
  if (result.fault == TransferWireReader::Fault::NegativeSize) result.fault = TransferWireReader::Fault::None;
  if (!result.ok()) return result;
  command.value = m_reader.command();
  if (command.value == transferwire::kRequestFile) {
    command.kind = CommandKind::Request;
    command.request = m_reader.request();
  } else {
    command.kind = command.value == transferwire::kEndSession ? CommandKind::End : CommandKind::Other;
    command.request = transferwire::FileRequest{};
  }
  return result;
}

ExchangeResult UploadExchange::SendReply(std::int32_t code, std::string_view peerVersion) {
  const std::string bytes = transferwire::EncodeInt32(transferwire::ReplyForPeerVersion(code, peerVersion));
  ExchangeResult result;
  result.io = m_socket.WriteAll(bytes.data(), bytes.size(), ExchangeLimits::ForAnswer(m_limits.frame));
  return result;
}

ExchangeResult UploadExchange::ReceiveOffset(std::int64_t fileLength, std::int64_t& offset) {
  ExchangeResult result;
  m_reader.ExpectOffset(fileLength);
  result.io = ReadFrame(m_socket, m_reader, ExchangeLimits::ForAnswer(m_limits.frame));
  if (!result.io.ok()) return result;
  result.fault = m_reader.fault();
  if (result.ok()) offset = m_reader.offset();
  return result;
}

ExchangeResult UploadExchange::SendData(const void* data, std::size_t n) {
  // A TLS record at a time, each with the chunk's time from its own start:
  // a friend who reads slowly (held to a low rate) takes the data steadily,
  // and only one that takes nothing for that long has stalled.
  constexpr std::size_t kPiece = 16 * 1024;
  ExchangeResult result;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < n) {
    TlsResult wrote = m_socket.WriteAll(bytes + sent, std::min(kPiece, n - sent),
                                        platform::Deadline::Fixed(ExchangeLimits::From(m_limits.chunk)));
    sent += wrote.bytes;
    if (!wrote.ok()) {
      wrote.bytes = sent;
      result.io = wrote;
      return result;
    }
  }
  result.io.bytes = sent;
  return result;
}

bool UploadExchange::PeerClosedInOrder() {
  // The downloader sends nothing while data flows, so whatever it sent last
  // is read already or lies waiting: a dead connection answers at once, and
  // a short look is enough.
  constexpr std::chrono::milliseconds kLook{1000};
  char byte = 0;
  return m_socket.ReadSome(&byte, 1, platform::Deadline::Fixed(ExchangeLimits::From(std::min(kLook, m_limits.frame))))
      .ClosedInOrder();
}
