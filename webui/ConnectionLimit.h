#pragma once
// The web server's bound on the connections it keeps open. Without a bound,
// idle connections (the user's own, or any account's where the owner of a
// connection cannot be learned) would use up the client's open files, and
// with them its database, its shares and its friends' connections. At the
// bound a newcomer takes the place of the connection that has waited the
// longest without a whole request (idle, or with part of one read), so slow
// senders cannot keep the pages' places. A connection accepted less than the
// grace ago of which nothing has been read yet is fresh: its request may
// still be on its way (a browser's comes whole at once, so one read settles
// it). A newcomer that has sent nothing takes no place of a connection
// younger than the grace, fresh or with part of its request read, so a flood
// of connections never pushes out the user's page loads. A newcomer whose
// request is already in its socket, when no other can give way, takes the
// place of a fresh one that has sent nothing (nothing read, nothing in its
// socket): connections that hold places without a word and come back at
// once when closed keep every place fresh, and would otherwise keep out
// every page load (the server has the system hold such connections back
// until they send, so that a page load's comes with its request). When none
// can give way, the newcomer is refused. Either is logged at most once per
// interval, with how often it happened (LogTally), so a flood of connections
// cannot flood the log.
//
// Admit runs on the I/O thread of each accept; Counts on any thread.
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/LogTally.h"
#include "platform/Mutex.h"

class Connection;

class ConnectionLimit {
 public:
  using Clock = std::chrono::steady_clock;
  struct Counts {
    std::size_t open = 0;
    // Without a whole request: waiting for one, or with part of it read.
    std::size_t waiting = 0;
    // Of those, the ones of which nothing has been read yet.
    std::size_t silent = 0;
  };

  ConnectionLimit(std::size_t maxConnections, std::chrono::milliseconds freshGrace,
                  std::chrono::milliseconds logInterval);
  ConnectionLimit(const ConnectionLimit&) = delete;
  ConnectionLimit& operator=(const ConnectionLimit&) = delete;

  // Whether the accepted connection may start; false when the caller must
  // close it. It is kept (weakly) until it closes.
  bool Admit(const std::shared_ptr<Connection>& connection) EXCLUDES(m_mutex);
  Counts Count() const EXCLUDES(m_mutex);
  // Logs the newcomers counted since the last line (the server stops).
  void FlushLog() { m_atLimit.Flush(); }

 private:
  // Forgets the connections that have closed.
  void Prune() REQUIRES(m_mutex);
  // Closes the connection that has waited longest for a whole request and
  // may give way to the newcomer (see above); false when there is none.
  bool CloseLongestWaiting(bool newcomerSending) REQUIRES(m_mutex);
  bool IsFresh(const Connection& connection, Clock::time_point now) const;

  const std::size_t m_maxConnections;
  const std::chrono::milliseconds m_freshGrace;
  // Counts newcomers by kind: 0 took a waiting one's place, 1 was refused.
  LogTally m_atLimit;
  mutable Mutex m_mutex;
  std::vector<std::weak_ptr<Connection>> m_connections GUARDED_BY(m_mutex);
};
