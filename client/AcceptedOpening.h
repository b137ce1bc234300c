#pragma once
// A connection on the direct port whose opening has been read: a passive
// connect-back (LOW_CONNECT, with the connecting client's id) or a direct
// download. It holds the connection, still in the clear and with nothing
// read past the opening, for whoever takes it on.
#include <string>

#include "platform/TcpSocket.h"
#include "transfer/TransferWire.h"

struct AcceptedOpening {
  transferwire::Opening opening = transferwire::Opening::NormalConnect;
  std::string peerAddress;  // the remote address as the system gave it
  std::string userId;       // LOW_CONNECT: the id the peer sent
  platform::TcpSocket socket;
};
