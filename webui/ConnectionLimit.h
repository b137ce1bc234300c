#pragma once
// The web server's bound on the connections it keeps open. The port is open
// to every account on the machine: without a bound, another account holding
// idle connections would use up the client's open files, and with them its
// database, its shares and its friends' connections. At the bound a newcomer
// takes the place of the connection that has been idle (waiting for its next
// request, nothing of it read) the longest; when none is idle, the newcomer
// is refused. Either is logged at most once per interval, with how often it
// happened (LogTally), so a flood of connections cannot flood the log.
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
    std::size_t idle = 0;
  };

  ConnectionLimit(std::size_t maxConnections, std::chrono::milliseconds logInterval);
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
  // Closes the connection idle the longest; false when none is idle.
  bool CloseLongestIdle() REQUIRES(m_mutex);

  const std::size_t m_maxConnections;
  // Counts newcomers by kind: 0 took an idle one's place, 1 was refused.
  LogTally m_atLimit;
  mutable Mutex m_mutex;
  std::vector<std::weak_ptr<Connection>> m_connections GUARDED_BY(m_mutex);
};
