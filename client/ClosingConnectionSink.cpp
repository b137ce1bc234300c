/*
 * Turns away whatever connection it is given: each handler takes over the socket by value, logs
 * the peer's address, closes the socket and returns false. The handlers keep no state and do not
 * depend on each other, so they can be called in any order.
 */
#include "client/ClosingConnectionSink.h"

#include "base/Logger.h"

bool ClosingConnectionSink::OnDirectConnection(platform::TcpSocket socket, const std::string& peerAddress) {
  Log("Listeners: no upload is served in this build; the direct connection from " + peerAddress + " is closed");
  socket.Close();
  return false;
}

bool ClosingConnectionSink::OnLowConnect(platform::TcpSocket socket, const std::string& peerAddress,
                                         const TransferQueueKey& key) {
  Log("Listeners: no passive download runs in this build; the connect-back of " + key.user + " from " + peerAddress +
      " is closed");
  socket.Close();
  return false;
}

// The request parameter has no name because nothing in it is read; the log line has only the
// address.
bool ClosingConnectionSink::OnHttpRequest(platform::TcpSocket socket, const std::string& peerAddress,
                                          const HttpPortRequest::Encrypted&) {
  Log("Listeners: the HTTP transfer port serves nothing in this build; the request from " + peerAddress +
      " is closed");
  socket.Close();
  return false;
}
