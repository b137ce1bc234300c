#pragma once
// One client's TLS connection to the local service: block framing, the
// sign-in, and the messages it sends or receives. Runs on the service's
// single I/O thread.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "protocol/BlockFramer.h"
#include "protocol/Message.h"
#include "tools/local-service/LocalServiceSettings.h"

namespace localservice {

class LocalService;
class ReachabilityProbe;

class ServiceSession : public std::enable_shared_from_this<ServiceSession> {
 public:
  using tcp = boost::asio::ip::tcp;

  ServiceSession(LocalService& service, tcp::socket socket, boost::asio::ssl::context& context);

  void Start();
  // Encodes and queues one of the service's own messages for this client; a
  // client whose queue passes the limit does not read and is disconnected.
  void Deliver(const Message& message);
  // Queues a message that another user caused, within the share of the queue
  // that other users may fill; false, with nothing queued and the connection
  // kept, when it does not fit: the overflow is the sender's to hear of.
  bool Offer(const Message& message);
  void Close(const std::string& reason);

  const std::string& UserId() const { return m_strUserId; }
  bool IsOpen() const { return !m_bClosed; }
  // What the client told about itself; relayed with its messages.
  std::int32_t DirectPort() const { return m_nDirectPort; }
  std::int32_t HttpPort() const { return m_nHttpPort; }
  const std::string& IpAddress() const { return m_strIp; }
  bool Available() const { return m_bAvailable; }
  // "direct_open" as friends hear it: 1 open, 0 closed, -1 not tested yet;
  // the user's switch forces 1 or 0.
  std::int32_t DirectOpen() const;
  Reachability Reachable() const;
  // Each test of the direct port has a number; only the latest one counts.
  std::uint64_t NextReachabilityTest() { return ++m_nReachabilityTest; }
  bool IsCurrentReachabilityTest(std::uint64_t test) const { return test == m_nReachabilityTest; }
  void SetTestedOpen(bool open) { m_nTestedOpen = open ? 1 : 0; }
  // The test that runs now; one that still waits ends here, so a client
  // asking again and again holds one connection of the service at most.
  void HoldReachabilityProbe(std::shared_ptr<ReachabilityProbe> probe);
  // The client's version texts from its sign-in and its installation's uuid
  // from its presence; friends' contact entries carry them.
  const std::string& Version() const { return m_strVersion; }
  const std::string& FullVersion() const { return m_strFullVersion; }
  const std::string& Uuid() const { return m_strUuid; }

 private:
  void OnHandshake(const boost::system::error_code& ec);
  void StartRead();
  void OnRead(const boost::system::error_code& ec, std::size_t bytes);
  void OnMessage(const Message& message);
  void OnLogin(const Message& message);
  void ReadConnectivity(const Message& message);
  void Enqueue(std::string bytes);
  void StartWrite();

  LocalService& m_service;
  boost::asio::ssl::stream<tcp::socket> m_stream;
  boost::asio::steady_timer m_loginTimer;
  BlockFramer m_framer;
  char m_readChunk[16384];
  std::deque<std::string> m_queue;
  std::uint64_t m_nQueuedBytes = 0;
  bool m_bWriting = false;
  bool m_bClosed = false;

  std::string m_strUserId;  // empty until signed in
  std::int32_t m_nDirectPort = 0;
  std::int32_t m_nHttpPort = 0;
  std::string m_strIp;
  std::string m_strVersion;
  std::string m_strFullVersion;
  std::string m_strUuid;
  bool m_bAvailable = false;
  std::int32_t m_nTestedOpen = -1;
  std::uint64_t m_nReachabilityTest = 0;
  std::shared_ptr<ReachabilityProbe> m_probe;
};

}  // namespace localservice
