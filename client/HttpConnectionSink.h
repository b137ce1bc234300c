#pragma once
// Where the HTTP transfer port hands each file request whose head it read
// (still encrypted), with its connection, on the listeners' thread; the call
// must not block. False: not served, and the socket closes when it goes.
#include <string>

#include "platform/TcpSocket.h"
#include "transfer/HttpPortRequest.h"

class HttpConnectionSink {
 public:
  virtual ~HttpConnectionSink() = default;
  virtual bool OnHttpRequest(platform::TcpSocket socket, const std::string& peerAddress,
                             const HttpPortRequest::Encrypted& request) = 0;
};
