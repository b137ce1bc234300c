/*
 * Keeps at most one slot per key and moves it from awaiting to filled to gone. Open creates it
 * with an empty thread name and a new ticket, Fill or FillPassiveDownload writes the name, and
 * Release or ReleaseAwaiting erases it. The empty name is the only mark of awaiting, so it is
 * tested and changed under one hold of the lock, and of two racing callers only one succeeds.
 */
#include "transfer/TransferSlots.h"

#include <string>

#include "base/Logger.h"
#include "transfer/TransferTypes.h"

TransferSlots::Ticket TransferSlots::Open(const TransferQueueKey& key) {
  MutexLock lock(m_mutex);
  // try_emplace leaves an existing slot untouched, and the counter moves only on success. After
  // ticket 6 a new slot gets 7, while a refused call leaves the counter at 6. Counting starts at
  // 1, which keeps 0 free for "no slot".
  auto [slot, opened] = m_slots.try_emplace(key, Slot{std::string(), m_lastTicket + 1});
  if (!opened) return 0;
  return ++m_lastTicket;
}

TransferSlots::Ticket TransferSlots::Fill(const TransferQueueKey& key, const std::string& threadName) {
  MutexLock lock(m_mutex);
  auto slot = m_slots.find(key);
  if (slot == m_slots.end() || !slot->second.thread.empty()) return 0;
  slot->second.thread = threadName;
  return slot->second.ticket;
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
  } else if (!slot->second.thread.empty()) {
    Log("TRANSFER: Thread for generic transfer is already running, checking photo stuff");
    key.kind = kTransferKindAlbumItem;
    slot = m_slots.find(key);
  } else {
    Log("TRANSFER: Generic case found.");
  }
  // From here slot and key may mean either kind; both checks apply to whichever was looked up
  // last, and key is returned as the kind actually filled.
  if (slot == m_slots.end()) {
    Log("TRANSFER: Not photo case as well");
    return std::nullopt;
  }
  if (!slot->second.thread.empty()) {
    Log("TRANSFER: Photo thread is running too");
    return std::nullopt;
  }
  slot->second.thread = thread;
  return key;
}

bool TransferSlots::Release(const TransferQueueKey& key, Ticket ticket) {
  {
    MutexLock lock(m_mutex);
    auto slot = m_slots.find(key);
    // If ticket 3 was released and the key opened again as 4, a late release with 3 fails here and
    // the newer slot stays.
    if (slot != m_slots.end() && slot->second.ticket == ticket) {
      m_slots.erase(slot);
      return true;
    }
  }
  Log("TRANSFER: the slot of " + key.user + " (kind " + std::to_string(key.kind) +
      ") was released already; the slot there now is left alone");
  return false;
}

bool TransferSlots::ReleaseAwaiting(const TransferQueueKey& key) {
  MutexLock lock(m_mutex);
  auto slot = m_slots.find(key);
  if (slot == m_slots.end() || !slot->second.thread.empty()) return false;
  m_slots.erase(slot);
  return true;
}

std::optional<std::string> TransferSlots::ThreadOf(const TransferQueueKey& key) const {
  MutexLock lock(m_mutex);
  auto slot = m_slots.find(key);
  if (slot == m_slots.end()) return std::nullopt;
  return slot->second.thread;
}

TransferSlots::Ticket TransferSlots::TicketOf(const TransferQueueKey& key) const {
  MutexLock lock(m_mutex);
  auto slot = m_slots.find(key);
  return slot == m_slots.end() ? 0 : slot->second.ticket;
}
