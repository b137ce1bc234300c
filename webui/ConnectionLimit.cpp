#include "webui/ConnectionLimit.h"

#include <string>

#include "base/Logger.h"
#include "webui/Connection.h"

ConnectionLimit::ConnectionLimit(std::size_t maxConnections, std::chrono::milliseconds freshGrace,
                                 std::chrono::milliseconds logInterval)
    : m_maxConnections(maxConnections),
      m_freshGrace(freshGrace),
      m_atLimit(2, logInterval, [maxConnections](const LogTally::Counts& counts) {
        return "WebServer: at its limit of " + std::to_string(maxConnections) + " open connections: closed " +
               std::to_string(counts[0]) + " without a whole request for newcomers and refused " +
               std::to_string(counts[1]) + " newcomers while none could give way";
      }) {}

bool ConnectionLimit::Admit(const std::shared_ptr<Connection>& connection) {
  MutexLock lock(m_mutex);
  Prune();
  if (m_connections.size() >= m_maxConnections) {
    const bool room = CloseLongestWaiting(connection->RequestOnItsWay());
    m_atLimit.Count(room ? 0 : 1);
    if (!room) return false;
    Prune();
  }
  m_connections.push_back(connection);
  return true;
}

ConnectionLimit::Counts ConnectionLimit::Count() const {
  MutexLock lock(m_mutex);
  Counts counts;
  for (const auto& weak : m_connections) {
    const auto connection = weak.lock();
    if (!connection || !connection->IsOpen()) continue;
    ++counts.open;
    if (connection->IsWaiting()) ++counts.waiting;
    if (connection->IsWaiting() && !connection->AnythingRead()) ++counts.silent;
  }
  return counts;
}

void ConnectionLimit::Prune() {
  std::erase_if(m_connections, [](const std::weak_ptr<Connection>& weak) {
    const auto connection = weak.lock();
    return !connection || !connection->IsOpen();
  });
}

bool ConnectionLimit::IsFresh(const Connection& connection, Clock::time_point now) const {
  return !connection.AnythingRead() && now - connection.AcceptedAt() < m_freshGrace;
}

bool ConnectionLimit::CloseLongestWaiting(bool newcomerSending) {
  const Clock::time_point now = Clock::now();
  // A newcomer that has sent nothing (a flood of connections) takes only the
  // place of one past its grace: a younger one with part of a request read
  // is still sending it. One whose request is there takes first those that
  // have had their time (past their grace, or part of a request read), then
  // fresh ones that have sent nothing. A connection's request may come whole
  // between the look and the close; then the next one is taken.
  const auto mayGiveWay = [&](Connection& connection, bool freshToo) {
    if (!newcomerSending) return now - connection.AcceptedAt() >= m_freshGrace;
    if (freshToo) return IsFresh(connection, now) && !connection.RequestOnItsWay();
    return !IsFresh(connection, now);
  };
  for (const bool freshToo : {false, true}) {
    if (freshToo && !newcomerSending) break;
    while (true) {
      std::shared_ptr<Connection> longest;
      for (const auto& weak : m_connections) {
        auto connection = weak.lock();
        if (!connection || !connection->IsWaiting() || !mayGiveWay(*connection, freshToo)) continue;
        if (!longest || connection->WaitTicket() < longest->WaitTicket()) longest = std::move(connection);
      }
      if (!longest) break;
      if (longest->CloseIfWaiting()) return true;
    }
  }
  return false;
}
