#pragma once
// Caps on the transfer threads a peer makes this client start (its uploads
// on a direct connection, a connect-back or through the relay): so many in
// all and so many for one peer (an address or a user id), so that no friend,
// nor anyone who reaches the direct port, can make the client start threads
// without end. Any thread; one lock around the counts.
#include <cstddef>
#include <map>
#include <string>

#include "platform/Mutex.h"

class PeerThreadCaps {
 public:
  PeerThreadCaps(std::size_t total, std::size_t perPeer) : m_total(total), m_perPeer(perPeer) {}
  // True when one more thread for peer fits; it counts until Release.
  bool Take(const std::string& peer) EXCLUDES(m_mutex);
  void Release(const std::string& peer) EXCLUDES(m_mutex);
  std::size_t Running() const EXCLUDES(m_mutex);

 private:
  const std::size_t m_total;
  const std::size_t m_perPeer;
  mutable Mutex m_mutex;
  std::size_t m_running GUARDED_BY(m_mutex) = 0;
  std::map<std::string, std::size_t> m_byPeer GUARDED_BY(m_mutex);
};
