#include "webui/ConnectionLimit.h"

#include <string>

#include "base/Logger.h"
#include "webui/Connection.h"

ConnectionLimit::ConnectionLimit(std::size_t maxConnections, std::chrono::milliseconds logInterval)
    : m_maxConnections(maxConnections), m_atLimit(2, logInterval, [maxConnections](const LogTally::Counts& counts) {
        return "WebServer: at its limit of " + std::to_string(maxConnections) + " open connections: closed " +
               std::to_string(counts[0]) + " idle ones for newcomers and refused " + std::to_string(counts[1]) +
               " newcomers while none was idle";
      }) {}

bool ConnectionLimit::Admit(const std::shared_ptr<Connection>& connection) {
  MutexLock lock(m_mutex);
  Prune();
  if (m_connections.size() >= m_maxConnections) {
    const bool room = CloseLongestIdle();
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
    if (connection->IsIdle()) ++counts.idle;
  }
  return counts;
}

void ConnectionLimit::Prune() {
  std::erase_if(m_connections, [](const std::weak_ptr<Connection>& weak) {
    const auto connection = weak.lock();
    return !connection || !connection->IsOpen();
  });
}

bool ConnectionLimit::CloseLongestIdle() {
  // A connection may leave its idle phase between the look and the close;
  // then the next one is taken.
  while (true) {
    std::shared_ptr<Connection> longest;
    for (const auto& weak : m_connections) {
      auto connection = weak.lock();
      if (!connection || !connection->IsIdle()) continue;
      if (!longest || connection->IdleTicket() < longest->IdleTicket()) longest = std::move(connection);
    }
    if (!longest) return false;
    if (longest->CloseIfIdle()) return true;
  }
}
