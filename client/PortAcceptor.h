#pragma once
// One listening TCP port of the client, on every IPv4 interface, accepting
// on the listeners' thread (an asio context) and handing each connection on
// with its remote address. A failed accept (descriptors exhausted) is logged
// and the next is tried a little later, so the port never spins nor stops.
// Each handler holds the object (shared_from_this); Close ends it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>

class PortAcceptor : public std::enable_shared_from_this<PortAcceptor> {
 public:
  using Accepted = std::function<void(boost::asio::ip::tcp::socket socket, const std::string& address)>;

  // name says which port in the log ("direct", "HTTP").
  PortAcceptor(boost::asio::io_context& io, std::string name);
  PortAcceptor(const PortAcceptor&) = delete;
  PortAcceptor& operator=(const PortAcceptor&) = delete;

  // Binds port (0: any free one) and listens; false with the system's reason.
  bool Listen(int port, int backlog, std::string& error);
  // The port bound; 0 before Listen succeeded.
  int Port() const;
  // Starts accepting; on the listeners' thread.
  void Start(Accepted accepted);
  // Stops accepting and closes the port; on the listeners' thread.
  void Close();

 private:
  void AcceptNext();

  boost::asio::io_context& m_io;
  const std::string m_name;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_retry;
  Accepted m_accepted;
  bool m_closed = false;
};
