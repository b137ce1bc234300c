/*
 * Sends and reads the opening bytes of a transfer connection, on a plain socket for direct
 * connections and on a TLS socket for the relay prefix. Senders build the whole message in memory
 * first, so an id that cannot be encoded is refused before a byte goes out. Readers tell a
 * TransferWireReader which frame to expect, let ReadFrame fill it, and look at the reader's fault
 * only once the input itself succeeded.
 */
#include "transfer/PeerOpening.h"

#include <cerrno>

using Clock = platform::TcpSocket::Clock;

OpeningRead ReadOpening(platform::TcpSocket& socket, Clock::time_point deadline) {
  OpeningRead read;
  TransferWireReader reader;
  reader.Expect(TransferWireReader::Frame::Opening);
  read.io = ReadFrame(socket, reader, platform::Deadline::Fixed(deadline));
  if (!read.io.ok()) return read;
  read.fault = reader.fault();
  // On either early return the opening keeps its default, ConnectivityTest, so a caller must check
  // ok() before it looks at the opening.
  if (!read.ok()) return read;
  read.opening = reader.opening();
  read.peerId = reader.ownId();
  if (read.opening == transferwire::Opening::ConnectivityTest) {
    const char ok = static_cast<char>(transferwire::kConnectionTestOk);
    // The answer's result replaces that of the read, so ok() turns false when the test was read
    // but could not be answered. Both steps share one deadline: the answer gets only the time the
    // read left.
    read.io = socket.WriteAll(&ok, 1, platform::Deadline::Fixed(deadline));
  }
  return read;
}

platform::SocketResult SendDirectOpening(platform::TcpSocket& socket, Clock::time_point deadline) {
  const char opening = static_cast<char>(transferwire::Opening::NormalConnect);
  return socket.WriteAll(&opening, 1, platform::Deadline::Fixed(deadline));
}

platform::SocketResult SendLowConnect(platform::TcpSocket& socket, std::string_view ownId, Clock::time_point deadline) {
  std::string bytes;
  if (!transferwire::AppendLowConnect(bytes, ownId)) {
    platform::SocketResult refused;
    refused.status = platform::SocketStatus::Failed;
    refused.error = EINVAL;
    return refused;
  }
  return socket.WriteAll(bytes.data(), bytes.size(), platform::Deadline::Fixed(deadline));
}

ExchangeResult SendRelayPrefix(TlsSocket& socket, transferwire::RelaySide side, std::string_view ownId,
                               std::string_view peerId, Clock::time_point deadline) {
  ExchangeResult result;
  std::string bytes;
  if (!transferwire::AppendRelayPrefix(bytes, side, ownId, peerId)) {
    result.fault = TransferWireReader::Fault::UserIdLength;
    // Marks the fault as this side's own, since the other side has sent nothing wrong.
    result.local = true;
    return result;
  }
  result.io = socket.WriteAll(bytes.data(), bytes.size(), platform::Deadline::Fixed(deadline));
  return result;
}

ExchangeResult ReadRelayPrefix(TlsSocket& socket, TransferWireReader& reader, Clock::time_point deadline) {
  ExchangeResult result;
  reader.Expect(TransferWireReader::Frame::RelayPrefix);
  result.io = ReadFrame(socket, reader, platform::Deadline::Fixed(deadline));
  if (result.io.ok()) result.fault = reader.fault();
  return result;
}
