#pragma once
// The first bytes of a transfer connection, before the per-file exchange:
// the plain opening on a client's direct port (0 connectivity test, 1
// LOW_CONNECT with the connecting client's id, 2 a direct download) and the
// relay prefix a client sends the service's relay inside TLS.
//
// Free functions over the socket of the thread that owns the connection,
// bounded like every step of the exchange (PeerExchange.h); none logs.
#include <string>
#include <string_view>

#include "platform/TcpSocket.h"
#include "transfer/PeerExchange.h"
#include "transfer/TransferWire.h"

// What the accepting side read.
struct OpeningRead {
  platform::SocketResult io;
  TransferWireReader::Fault fault = TransferWireReader::Fault::None;  // UnknownOpening, UserIdLength
  transferwire::Opening opening = transferwire::Opening::ConnectivityTest;
  std::string peerId;  // LOW_CONNECT: the connecting client's id
  bool ok() const { return io.ok() && fault == TransferWireReader::Fault::None; }
};

// The accepting side: reads the first byte (and a LOW_CONNECT's id). A
// connectivity test is answered with the byte 3 here; the caller closes.
OpeningRead ReadOpening(platform::TcpSocket& socket, platform::TcpSocket::Clock::time_point deadline);

// The connecting side: a downloader's direct connect (2), or an uploader's
// passive connect-back (1, its own id). Failed with EINVAL for an id outside
// 1..255 bytes, and nothing is sent.
platform::SocketResult SendDirectOpening(platform::TcpSocket& socket, platform::TcpSocket::Clock::time_point deadline);
platform::SocketResult SendLowConnect(platform::TcpSocket& socket, std::string_view ownId,
                                      platform::TcpSocket::Clock::time_point deadline);

// The relay prefix: side, own id, the other client's id. A local fault when
// an id is outside 1..255 bytes, and nothing is sent.
ExchangeResult SendRelayPrefix(TlsSocket& socket, transferwire::RelaySide side, std::string_view ownId,
                               std::string_view peerId, platform::TcpSocket::Clock::time_point deadline);
// The relay's side of it; the reader holds the prefix once it is complete.
ExchangeResult ReadRelayPrefix(TlsSocket& socket, TransferWireReader& reader,
                               platform::TcpSocket::Clock::time_point deadline);
