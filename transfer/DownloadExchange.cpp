/*
 * Runs the client's half of the file exchange as blocking steps that return an ExchangeResult,
 * with two sizes carrying the state between them. A request that has been sent leaves its size in
 * m_requestedSize, a reply of 0 or more moves it to m_acceptedSize, and SendOffset checks its
 * offset against that. Outgoing requests and offsets are built in m_frame first, so a request the
 * wire refuses is caught before a write.
 */
#include "transfer/DownloadExchange.h"

#include <algorithm>

using Fault = TransferWireReader::Fault;

namespace {

ExchangeResult LocalFault(Fault fault) {
  ExchangeResult result;
  result.fault = fault;
  result.local = true;
  return result;
}

}  // namespace

DownloadExchange::DownloadExchange(TlsSocket& socket, ExchangeLimits limits) : m_socket(socket), m_limits(limits) {
  m_socket.Tcp().SetWaitLimit(m_limits.wait);
}

ExchangeResult DownloadExchange::Send(const std::string& bytes, std::chrono::milliseconds limit) {
  ExchangeResult result;
  result.io = m_socket.WriteAll(bytes.data(), bytes.size(), ExchangeLimits::ForAnswer(limit));
  return result;
}

ExchangeResult DownloadExchange::AppendRequest(const transferwire::FileRequest& request) {
  if (!transferwire::AppendFileRequest(m_frame, request)) {
    // The append reports only success or failure, so the checks are repeated to name the cause; a
    // request that passes both is put down to its size.
    if (!transferwire::IsValidUserId(request.userId)) return LocalFault(Fault::UserIdLength);
    if (!transferwire::IsValidName(request.name)) return LocalFault(Fault::NameLength);
    return LocalFault(Fault::NegativeSize);
  }
  return ExchangeResult{};
}

ExchangeResult DownloadExchange::RequestFile(const transferwire::FileRequest& request, std::int32_t& reply) {
  m_acceptedSize = -1;
  m_frame.clear();
  ExchangeResult result = AppendRequest(request);
  if (!result.ok()) return result;
  result = Send(m_frame, m_limits.frame);
  if (!result.ok()) return result;
  // Recorded only after the write succeeds, because ReceiveReply takes the accepted size from
  // here.
  m_requestedSize = request.size;
  return ReceiveReply(reply);
}

ExchangeResult DownloadExchange::ReceiveReply(std::int32_t& reply) {
  m_acceptedSize = -1;
  ExchangeResult result;
  m_reader.Expect(TransferWireReader::Frame::Reply);
  result.io = ReadFrame(m_socket, m_reader, ExchangeLimits::ForAnswer(m_limits.frame));
  if (!result.ok()) return result;
  reply = m_reader.reply();
  if (reply >= transferwire::kAccepted) m_acceptedSize = m_requestedSize;
  m_requestedSize = -1;
  return result;
}

ExchangeResult DownloadExchange::SendOffset(std::int64_t offset, const transferwire::FileRequest* next) {
  // With no accepted file m_acceptedSize is -1, so even offset 0 is refused. For a 100-byte file 0
  // to 100 pass, and 100 asks for no data.
  if (offset < 0 || offset > m_acceptedSize) return LocalFault(Fault::OffsetOutOfRange);
  m_frame = transferwire::EncodeOffset(offset);
  if (next) {
    const ExchangeResult appended = AppendRequest(*next);
    if (!appended.ok()) return appended;
  }
  const ExchangeResult result = Send(m_frame, m_limits.frame);
  if (result.ok() && next) m_requestedSize = next->size;
  return result;
}

ExchangeResult DownloadExchange::ReceiveData(void* buffer, std::size_t n) {
  // The chunk's time starts again whenever bytes arrive: a friend held to a
  // low rate sends a chunk slowly but steadily, and only one that sends
  // nothing for that long has stalled.
  ExchangeResult result;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < n) {
    TlsResult read =
        m_socket.ReadSome(bytes + got, n - got, platform::Deadline::Fixed(ExchangeLimits::From(m_limits.chunk)));
    got += read.bytes;
    if (!read.ok()) {
      // ReadSome counts only its own bytes; the total replaces that so the caller can keep a
      // partial chunk.
      read.bytes = got;
      result.io = read;
      return result;
    }
  }
  result.io.bytes = got;
  return result;
}

std::optional<std::size_t> DownloadExchange::HoldToRate(std::int64_t bytesPerSecond) {
  // A buffer below this costs more in segments than it saves in the friend's sight.
  constexpr std::int64_t kLeast = 16 * 1024;
  constexpr std::int64_t kMost = 4 * 1024 * 1024;
  // A limit of 1000 gives 16384 bytes, 100000 stays 100000, 10000000 gives 4194304, and 0 or less
  // gives 0, which releases the buffer.
  const std::size_t bytes =
      bytesPerSecond > 0 ? static_cast<std::size_t>(std::clamp(bytesPerSecond, kLeast, kMost)) : 0;
  // Different limits can clamp to the same size, and then the socket is left untouched.
  if (bytes == m_heldTo) return std::nullopt;
  platform::TcpTuning tuning = m_socket.Tcp().Tuning();
  if (bytes > 0) {
    tuning.HoldReceiveBuffer(bytes);
  } else {
    tuning.ReleaseReceiveBuffer();
  }
  m_heldTo = bytes;
  return bytes;
}

std::uint64_t DownloadExchange::Backlog() const {
  return m_heldTo > 0 ? m_socket.Tcp().Tuning().BacklogBeyond(m_heldTo) : 0;
}

ExchangeResult DownloadExchange::SendEnd() {
  // Once the end is sent, SendOffset refuses every offset until another reply accepts a file.
  m_acceptedSize = -1;
  return Send(transferwire::EncodeInt32(transferwire::kEndSession), m_limits.frame);
}
