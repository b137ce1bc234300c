#pragma once
// One connection accepted on a listening port while its first bytes are
// read (DirectPortOpening, HttpPortReading): its socket, one deadline over
// those bytes, and its place among the port's waiting connections
// (PendingOpenings), given back whichever way it ends, a handler dropped
// unrun included. What closes it unanswered is counted in its port's tally,
// not logged one by one: anyone can connect at will. The listeners' thread
// only; each handler holds the object.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "base/LogTally.h"
#include "client/PendingOpenings.h"
#include "platform/TcpSocket.h"

class PortConnection : public PendingOpenings::Connection, public std::enable_shared_from_this<PortConnection> {
 public:
  ~PortConnection() override;
  PortConnection(const PortConnection&) = delete;
  PortConnection& operator=(const PortConnection&) = delete;

  // Closes the connection unanswered (the port is closing, or a newer one needs its place).
  void Close() override { Finish(); }

 protected:
  // closed counts what closes connections of the port unanswered, by kind.
  PortConnection(boost::asio::ip::tcp::socket socket, std::string address, std::shared_ptr<PendingOpenings> pending,
                 std::shared_ptr<LogTally> closed);

  // Holds ticket's place and arms the deadline: when it passes first, the
  // connection is closed and counted as lateKind.
  void Arm(PendingOpenings::Ticket ticket, std::chrono::milliseconds deadline, std::size_t lateKind);
  // Ends the connection unanswered, counted as kind.
  void Refuse(std::size_t kind);
  // Ends the reading and gives the socket to whoever takes the connection
  // on; a socket that cannot be handed on is closed (logged).
  platform::TcpSocket HandOver();
  // Ends the connection: the deadline, the place, and the socket unless it was handed over.
  void Finish();
  template <class Derived>
  std::shared_ptr<Derived> Self() {
    return std::static_pointer_cast<Derived>(shared_from_this());
  }

  boost::asio::ip::tcp::socket m_socket;
  boost::asio::steady_timer m_deadline;
  const std::string m_address;
  bool m_finished = false;

 private:
  const std::shared_ptr<PendingOpenings> m_pending;
  const std::shared_ptr<LogTally> m_closed;
  PendingOpenings::Ticket m_ticket = 0;
};
