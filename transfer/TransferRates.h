#pragma once
// The running transfers by bandwidth key, per direction: each session
// enters the key (friend, kind) of every file it moves and takes every key
// it entered out again when it ends, so a key left behind never throttles a
// later transfer. A direction may have a limit in bytes per second, which
// its running keys share evenly; 0 is none.
//
// Any thread; one mutex, held only for the map.
#include <cstdint>
#include <map>
#include <string>

#include "platform/Mutex.h"
#include "transfer/TransferQueueKey.h"

class TransferRates {
 public:
  // Counted: two sessions of the same key each enter and leave it.
  void Register(bool upload, const TransferQueueKey& key) EXCLUDES(m_mutex);
  void Unregister(bool upload, const TransferQueueKey& key) EXCLUDES(m_mutex);
  // kind kTransferKindAnyUpload: any upload of that friend.
  bool IsRunning(bool upload, const std::string& user, int kind) const EXCLUDES(m_mutex);
  std::size_t RunningKeys(bool upload) const EXCLUDES(m_mutex);

  void SetLimit(bool upload, std::int64_t bytesPerSecond) EXCLUDES(m_mutex);
  // The key's share of the direction's limit (counting the key as running);
  // 0 for none.
  std::int64_t Share(bool upload, const TransferQueueKey& key) const EXCLUDES(m_mutex);

 private:
  using KeyCounts = std::map<TransferQueueKey, int, TransferQueueKeyLess>;

  mutable Mutex m_mutex;
  KeyCounts m_running[2] GUARDED_BY(m_mutex);
  std::int64_t m_limit[2] GUARDED_BY(m_mutex) = {0, 0};
};
