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
// deadline close the connection with a log line.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/AcceptedOpening.h"
#include "client/PendingOpenings.h"
#include "transfer/TransferWireReader.h"

class DirectPortOpening : public std::enable_shared_from_this<DirectPortOpening> {
 public:
  // What the openings of one direct port share, on the listeners' thread.
  struct Shared {
    Shared(std::chrono::milliseconds deadline, std::size_t maxPending, std::size_t maxPendingPerAddress)
        : deadline(deadline), pending(maxPending, maxPendingPerAddress) {}
    std::chrono::milliseconds deadline;
    PendingOpenings pending;
    // A connectivity test came from the address (called before the answer is sent).
    std::function<void(const std::string& address)> connectivityTest;
    // A LOW_CONNECT or a direct download, with its socket.
    std::function<void(AcceptedOpening opening)> peerOpening;
    // Connections refused by the caps since that was last logged.
    std::size_t refusedSinceLogged = 0;
    // Set when the port closes: no handler is called after it.
    bool closed = false;
    // The openings in progress, so that closing the port closes them too.
    std::map<const DirectPortOpening*, std::weak_ptr<DirectPortOpening>> live;
  };

  // The socket was accepted from address and counted in shared.pending.
  DirectPortOpening(boost::asio::ip::tcp::socket socket, std::string address, std::shared_ptr<Shared> shared);
  ~DirectPortOpening();
  DirectPortOpening(const DirectPortOpening&) = delete;
  DirectPortOpening& operator=(const DirectPortOpening&) = delete;

  void Start();
  // Closes the connection without a word (the port is closing).
  void Close();

 private:
  void ReadNext();
  void OnRead(const boost::system::error_code& error, std::size_t bytes);
  void OnDeadline(const boost::system::error_code& error);
  void AnswerConnectivityTest();
  void HandOn();
  // Ends the opening: the deadline, the count, the registration, and the
  // socket unless it was handed on.
  void Finish();

  boost::asio::ip::tcp::socket m_socket;
  boost::asio::steady_timer m_deadline;
  const std::string m_address;
  const std::shared_ptr<Shared> m_shared;
  TransferWireReader m_reader;
  // The longest field of an opening is a LOW_CONNECT's id.
  std::array<char, transferwire::kMaxUserIdBytes> m_buffer{};
  bool m_finished = false;
};
