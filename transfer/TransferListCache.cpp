#include "transfer/TransferListCache.h"

#include <utility>

TransferListCache::Parts TransferListCache::Take(int up) const {
  MutexLock lock(m_mutex);
  return m_parts[up == 1 ? 1 : 0];
}

void TransferListCache::Keep(int up, Parts parts) {
  // The old parts are freed after the lock is let go.
  MutexLock lock(m_mutex);
  std::swap(m_parts[up == 1 ? 1 : 0], parts);
}
