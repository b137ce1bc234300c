#pragma once
// The sinks of the two transfer ports while nothing takes their connections
// on: each connection is logged and closed.
#include "client/HttpConnectionSink.h"
#include "client/PeerConnectionSink.h"

class ClosingConnectionSink final : public PeerConnectionSink, public HttpConnectionSink {
 public:
  bool OnDirectConnection(platform::TcpSocket socket, const std::string& peerAddress) override;
  bool OnLowConnect(platform::TcpSocket socket, const std::string& peerAddress, const TransferQueueKey& key) override;
  bool OnHttpRequest(platform::TcpSocket socket, const std::string& peerAddress,
                     const HttpPortRequest::Encrypted& request) override;
};
