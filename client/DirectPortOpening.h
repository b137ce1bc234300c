#pragma once
// One connection accepted on the direct port, from its accept until its
// opening (transfer/TransferWire.h) has been read: the first byte, and a
// LOW_CONNECT's id. The bytes are read asynchronously on the listeners'
// thread, exactly as many as the opening still lacks, so nothing past it
// (the peer's TLS hello) is taken from the socket. One deadline covers the
// whole opening, and the answer to a connectivity test: a peer that sends
// nothing, or too little, is closed when it passes and holds no thread
// meanwhile. Each handler holds the object (shared_from_this).
//
// A connectivity test (0) is answered with 3 here and closed; a LOW_CONNECT
// (1) or a direct download (2) leaves with its socket through the handler.
// An unknown first byte, an id length outside 1..255, an early close or the
// deadline close the connection, counted in the port's tally (Shared::unanswered:
// a line an interval at most), and so does a newer connection that needs its
// place (PendingOpenings).
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "client/AcceptedOpening.h"
#include "client/PendingOpenings.h"
#include "client/PortConnection.h"
#include "transfer/TransferWireReader.h"

class DirectPortOpening : public PortConnection {
 public:
  // What closes a connection unanswered (or after the answer to its test), as Shared::unanswered counts it.
  enum Closed : std::size_t {
    kClosedEarly,
    kReadFailed,
    kUnknownByte,
    kBadIdLength,
    kUnreadable,
    kLate,
    kAnswerNotTaken,
    kClosedKinds,
  };
  // What the openings of one direct port share, on the listeners' thread.
  struct Shared {
    // logInterval: the least time between two lines of the connections closed unanswered, or given up.
    Shared(std::chrono::milliseconds deadline, PendingOpenings::Caps strangers, PendingOpenings::Caps friends,
           std::chrono::milliseconds logInterval);
    std::chrono::milliseconds deadline;
    const std::shared_ptr<PendingOpenings> pending;
    const std::shared_ptr<LogTally> unanswered;
    // A connectivity test came from the address (called before the answer is sent).
    std::function<void(const std::string& address)> connectivityTest;
    // A LOW_CONNECT or a direct download, with its socket.
    std::function<void(AcceptedOpening opening)> peerOpening;
    // Set when the port closes: no handler is called after it.
    bool closed = false;
  };

  // The socket was accepted from address.
  DirectPortOpening(boost::asio::ip::tcp::socket socket, std::string address, std::shared_ptr<Shared> shared);

  // Starts reading under the deadline; ticket is its place in shared.pending.
  void Start(PendingOpenings::Ticket ticket);

 private:
  void ReadNext();
  void OnRead(const boost::system::error_code& error, std::size_t bytes);
  void AnswerConnectivityTest();
  void HandOn();

  const std::shared_ptr<Shared> m_shared;
  TransferWireReader m_reader;
  // The longest field of an opening is a LOW_CONNECT's id.
  std::array<char, transferwire::kMaxUserIdBytes> m_buffer{};
};
