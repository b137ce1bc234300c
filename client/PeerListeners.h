#pragma once
// The client's two listening ports for its friends: the direct transfer
// port, whose connections open with one byte (a connectivity test, a
// LOW_CONNECT or a direct download; DirectPortOpening reads it), and the
// HTTP transfer port, whose connections are handed on once their request
// head has been read (HttpPortReading).
//
// Thread: everything runs on an I/O thread of the listeners' own (an asio
// context), which does nothing else, so that no dialog or database wait on
// another thread holds up an accept; the handlers run there and must not
// block. No connection ever holds a thread here: the openings and request
// heads are read asynchronously, each under its deadline, and at most so
// many of them wait at a time on each port (PendingOpenings: a room for
// the addresses of friends on line, isFriendAddress, and one for the
// others); a newer connection takes the place of the oldest.
//
// Stopping: Close (or the destructor) closes both ports and every
// connection still being read, logs what is still counted, and waits for
// the thread to end; no handler is called after it.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/AcceptedOpening.h"
#include "client/DirectPortOpening.h"
#include "client/HttpPortReading.h"
#include "client/PendingOpenings.h"
#include "platform/TcpSocket.h"
#include "transfer/HttpPortRequest.h"

class PortAcceptor;

class PeerListeners {
 public:
  static constexpr int kDirectBacklog = 5;
  static constexpr int kHttpBacklog = 16;

  struct Limits {
    // The longest a peer may take to send its whole opening.
    std::chrono::milliseconds openingDeadline{10000};
    // The longest a peer may take to send its whole request head, and its size.
    std::chrono::milliseconds requestDeadline{15000};
    std::size_t maxRequestBytes = HttpPortRequest::kMaxHeadBytes;
    // The connections that may wait on each port: from other addresses, and
    // from the addresses of friends on line beyond those.
    PendingOpenings::Caps strangers;
    PendingOpenings::Caps friends;
    // Anyone can connect at will: the connections closed unanswered, and
    // those given up for newer ones, are counted and logged at most this
    // often on each port, and once more when the ports close.
    std::chrono::milliseconds logInterval{60000};
  };
  // Called on the listeners' thread; none may block.
  struct Handlers {
    // Whether the service gave the address for a friend on line.
    std::function<bool(const std::string& address)> isFriendAddress;
    // A connectivity test came from the address; the listener answers it.
    std::function<void(const std::string& address)> connectivityTest;
    // A LOW_CONNECT or a direct download, with its connection.
    std::function<void(AcceptedOpening opening)> peerOpening;
    // A file request on the HTTP transfer port, with its connection.
    HttpPortReading::Handler httpRequest;
  };
  struct Ports {
    int direct = 0;
    int http = 0;
  };

  PeerListeners(const Limits& limits, Handlers handlers);
  ~PeerListeners();
  PeerListeners(const PeerListeners&) = delete;
  PeerListeners& operator=(const PeerListeners&) = delete;

  // Binds both ports and starts accepting. A port that is taken is replaced
  // by any free one, unless the ports are fixed: then nothing listens and
  // the result is false. bound gets the ports listening. Every failure is logged.
  bool Open(const Ports& wanted, bool fixedPorts, Ports& bound);
  void Close();

 private:
  // The port listening, or nothing (logged).
  std::optional<int> Bind(PortAcceptor& acceptor, const char* what, int port, int backlog, bool fixedPorts);
  void Start();

  boost::asio::io_context m_io{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  std::thread m_thread;

  std::function<bool(const std::string& address)> m_isFriendAddress;
  std::shared_ptr<DirectPortOpening::Shared> m_direct;
  std::shared_ptr<HttpPortReading::Shared> m_http;
  std::shared_ptr<PortAcceptor> m_directPort;
  std::shared_ptr<PortAcceptor> m_httpPort;
  bool m_closed = false;
};
