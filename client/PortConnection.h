#pragma once
// One connection accepted on a listening port while its first bytes are
// read (DirectPortOpening, HttpPortReading): its socket, one deadline over
// those bytes, and its place among the port's waiting connections
// (PendingOpenings), given back whichever way it ends, a handler dropped
// unrun included. The listeners' thread only; each handler holds the object.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>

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
  PortConnection(boost::asio::ip::tcp::socket socket, std::string address, std::shared_ptr<PendingOpenings> pending);

  // Holds ticket's place and arms the deadline: when it passes first,
  // "Listeners: " + late is logged and the connection closed.
  void Arm(PendingOpenings::Ticket ticket, std::chrono::milliseconds deadline, std::string late);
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
  PendingOpenings::Ticket m_ticket = 0;
};
