#pragma once
// One connection accepted on the HTTP transfer port, from its accept until
// its request head (up to the blank line) has been read and taken apart
// (HttpPortRequest::ParseHead). The bytes are read asynchronously on the
// listeners' thread, within a size limit and under one deadline, so a
// client that sends nothing, or dribbles, holds no thread and is closed
// when the deadline passes. Only a complete file request leaves, with its
// socket and its still encrypted query, through the handler; whoever takes
// it decides whether it is a friend's and starts the upload's thread.
// Each handler holds the object (shared_from_this).
//
// An over-long head, one that is no file request, an early close or the
// deadline close the connection unanswered, counted in the port's tally
// (Shared::unanswered: a line an interval at most), and so does a newer
// connection that needs its place (PendingOpenings).
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "client/PendingOpenings.h"
#include "client/PortConnection.h"
#include "platform/TcpSocket.h"
#include "transfer/HttpPortRequest.h"

class HttpPortReading : public PortConnection {
 public:
  using Handler = std::function<void(platform::TcpSocket socket, const std::string& address,
                                     const HttpPortRequest::Encrypted& request)>;
  // What closes a connection unanswered, as Shared::unanswered counts it.
  enum Closed : std::size_t { kEndedEarly, kTooLong, kNoFileRequest, kLate, kClosedKinds };
  // What the connections of one HTTP port share, on the listeners' thread.
  struct Shared {
    // logInterval: the least time between two lines of the connections closed unanswered, or given up.
    Shared(std::chrono::milliseconds deadline, std::size_t maxBytes, PendingOpenings::Caps strangers,
           PendingOpenings::Caps friends, std::chrono::milliseconds logInterval);
    std::chrono::milliseconds deadline;
    std::size_t maxBytes;
    const std::shared_ptr<PendingOpenings> pending;
    const std::shared_ptr<LogTally> unanswered;
    // A file request came, with its connection.
    Handler request;
    // Set when the port closes: no handler is called after it.
    bool closed = false;
  };

  HttpPortReading(boost::asio::ip::tcp::socket socket, std::string address, std::shared_ptr<Shared> shared);

  // Starts reading under the deadline; ticket is its place in shared.pending.
  void Start(PendingOpenings::Ticket ticket);

 private:
  void ReadNext();
  void OnRead(const boost::system::error_code& error, std::size_t bytes);
  void HandOn();

  const std::shared_ptr<Shared> m_shared;
  std::string m_head;
  std::array<char, 4096> m_buffer{};
};
