#pragma once
// The client's two listening ports for its friends: the direct transfer
// port, whose connections open with one byte (a connectivity test, a
// LOW_CONNECT or a direct download; DirectPortOpening reads it), and the
// HTTP transfer port, whose connections are handed on whole.
//
// Thread: everything runs on the asio context of the GUI loop
// (platform::EventLoop::AsioContext); a loop without one (a test's) gets a
// thread of its own for it. No connection ever holds a thread here: the
// openings are read asynchronously, each under its deadline, and at most
// maxPendingOpenings of them (maxPendingOpeningsPerAddress from one
// address) wait at a time; more are closed at once.
//
// Stopping: Close (or the destructor) closes both ports and every opening
// still being read; no handler is called after it. Called on the loop's
// thread it takes effect at once; with the thread of its own it waits for
// that thread to end.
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
#include "platform/EventLoop.h"
#include "platform/TcpSocket.h"

class PortAcceptor;

class PeerListeners {
 public:
  static constexpr int kDirectBacklog = 5;
  static constexpr int kHttpBacklog = 16;

  struct Limits {
    // The longest a peer may take to send its whole opening.
    std::chrono::milliseconds openingDeadline{10000};
    std::size_t maxPendingOpenings = 64;
    std::size_t maxPendingOpeningsPerAddress = 8;
  };
  // Called on the listeners' thread; none may block.
  struct Handlers {
    // A connectivity test came from the address; the listener answers it.
    std::function<void(const std::string& address)> connectivityTest;
    // A LOW_CONNECT or a direct download, with its connection.
    std::function<void(AcceptedOpening opening)> peerOpening;
    // A connection on the HTTP transfer port.
    std::function<void(platform::TcpSocket socket, const std::string& address)> httpConnection;
  };
  struct Ports {
    int direct = 0;
    int http = 0;
  };

  PeerListeners(platform::EventLoop& loop, const Limits& limits, Handlers handlers);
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

  platform::EventLoop& m_loop;
  // The context of the GUI loop, or m_ownIo run by m_thread.
  std::unique_ptr<boost::asio::io_context> m_ownIo;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  boost::asio::io_context* m_io = nullptr;
  std::thread m_thread;

  std::shared_ptr<DirectPortOpening::Shared> m_shared;
  std::function<void(platform::TcpSocket socket, const std::string& address)> m_httpConnection;
  std::shared_ptr<PortAcceptor> m_direct;
  std::shared_ptr<PortAcceptor> m_http;
  bool m_closed = false;
};
