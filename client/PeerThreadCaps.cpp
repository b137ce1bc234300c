/*
 * Counts running threads over all peers and for each peer, holding a map entry between calls only
 * while its count is above zero.
 */
#include "client/PeerThreadCaps.h"

bool PeerThreadCaps::Take(const std::string& peer) {
  MutexLock lock(m_mutex);
  std::size_t& mine = m_byPeer[peer];
  if (m_running >= m_total || mine >= m_perPeer) {
    // The lookup above inserts a zero entry for an unknown peer; a refusal takes it out again.
    if (mine == 0) m_byPeer.erase(peer);
    return false;
  }
  ++mine;
  ++m_running;
  return true;
}

void PeerThreadCaps::Release(const std::string& peer) {
  MutexLock lock(m_mutex);
  auto it = m_byPeer.find(peer);
  if (it == m_byPeer.end()) return;
  if (--it->second == 0) m_byPeer.erase(it);
  --m_running;
}

std::size_t PeerThreadCaps::Running() const {
  MutexLock lock(m_mutex);
  return m_running;
}
