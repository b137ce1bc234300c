#pragma once
// Where the HTTP transfer port hands each connection it accepted, on the
// listeners' thread; the call must not block. False: not taken, and the
// socket closes when it goes.
#include <string>

#include "platform/TcpSocket.h"

class HttpConnectionSink {
 public:
  virtual ~HttpConnectionSink() = default;
  virtual bool OnHttpConnection(platform::TcpSocket socket, const std::string& peerAddress) = 0;
};
