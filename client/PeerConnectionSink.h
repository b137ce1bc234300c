#pragma once
// Where the direct port hands the peer connections it accepted: the
// transfer threads take them on. Both calls run on the listeners' thread and
// must not block; a sink that does not take the connection returns false
// and the socket closes when it goes.
#include <string>

#include "platform/TcpSocket.h"
#include "transfer/TransferQueueKey.h"

class PeerConnectionSink {
 public:
  virtual ~PeerConnectionSink() = default;
  // A peer connects to download from this client (the opening 2). Its user
  // is known only from its first request; peerAddress is the address of a
  // friend the service named, which that request's user must match.
  virtual bool OnDirectConnection(platform::TcpSocket socket, const std::string& peerAddress) = 0;
  // The friend this client asked to connect back did (LOW_CONNECT): the
  // download of key's queue runs on this connection. key's slot holds the
  // passive download thread's name; false empties it again.
  virtual bool OnLowConnect(platform::TcpSocket socket, const std::string& peerAddress,
                            const TransferQueueKey& key) = 0;
};
