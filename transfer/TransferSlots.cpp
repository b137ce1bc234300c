#include "transfer/TransferSlots.h"

#include "base/Logger.h"
#include "transfer/TransferTypes.h"

bool TransferSlots::Open(const TransferQueueKey& key) {
  MutexLock lock(m_mutex);
  return m_slots.emplace(key, std::string()).second;
}

bool TransferSlots::Fill(const TransferQueueKey& key, const std::string& threadName) {
  MutexLock lock(m_mutex);
  auto slot = m_slots.find(key);
  if (slot == m_slots.end() || !slot->second.empty()) return false;
  slot->second = threadName;
  return true;
}

std::optional<TransferQueueKey> TransferSlots::FillPassiveDownload(const std::string& user) {
  const std::string thread = TransferThreadName(false, TransferWay::kPassive, user);
  MutexLock lock(m_mutex);
  // Files come first on a passive connection, album items after them.
  TransferQueueKey key{user, kTransferKindFile};
  auto slot = m_slots.find(key);
  if (slot == m_slots.end()) {
    Log("TRANSFER: Not generic case");
    key.kind = kTransferKindAlbumItem;
    slot = m_slots.find(key);
  } else if (!slot->second.empty()) {
    Log("TRANSFER: Thread for generic transfer is already running, checking photo stuff");
    key.kind = kTransferKindAlbumItem;
    slot = m_slots.find(key);
  } else {
    Log("TRANSFER: Generic case found.");
  }
  if (slot == m_slots.end()) {
    Log("TRANSFER: Not photo case as well");
    return std::nullopt;
  }
  if (!slot->second.empty()) {
    Log("TRANSFER: Photo thread is running too");
    return std::nullopt;
  }
  slot->second = thread;
  return key;
}

void TransferSlots::Release(const TransferQueueKey& key) {
  MutexLock lock(m_mutex);
  m_slots.erase(key);
}

std::optional<std::string> TransferSlots::ThreadOf(const TransferQueueKey& key) const {
  MutexLock lock(m_mutex);
  auto slot = m_slots.find(key);
  if (slot == m_slots.end()) return std::nullopt;
  return slot->second;
}
