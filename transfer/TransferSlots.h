#pragma once
// The connection slots of the peer transfers: at most one transfer
// connection is being set up or running per friend and kind.
//
// A slot moves: none -> awaiting (the scheduler asked the friend to connect
// back, or the relay to join) -> filled by the thread that the accept or
// relay handler starts -> none when that thread ends or is never started. A
// direct download fills its slot at once. A connection from a peer fills
// only a slot awaiting it: a LOW_CONNECT takes the slot this client opened
// for that user and no other, so no peer can take another's place.
//
// Each slot carries a ticket, handed out when it is opened and kept when it
// is filled, and only that ticket empties it: whoever holds the slot (the
// scheduler while it awaits, the thread once filled) releases it once, and a
// late or second release finds another slot's ticket and leaves it alone, so
// no second download of the same queue can start beside a running one.
//
// Any thread; one lock, held only around the map.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/Mutex.h"
#include "transfer/TransferQueueKey.h"
#include "transfer/TransferWay.h"

class TransferSlots {
 public:
  // Names one slot from its opening to its release; 0 is no slot.
  using Ticket = std::uint64_t;

  // Marks key as awaiting a connection: the new slot's ticket, 0 when key
  // has a slot already.
  Ticket Open(const TransferQueueKey& key) EXCLUDES(m_mutex);
  // Puts the thread named into key's slot, which must be awaiting: the
  // slot's ticket, 0 otherwise.
  Ticket Fill(const TransferQueueKey& key, const std::string& threadName) EXCLUDES(m_mutex);
  // A passive download for the user: the awaiting slot of the user's files,
  // else of the user's album items, filled with the passive download
  // thread's name. Nothing when neither awaits (logged).
  std::optional<TransferQueueKey> FillPassiveDownload(const std::string& user) EXCLUDES(m_mutex);
  // Empties key's slot when it still carries ticket (its thread ended, or
  // was never started); false (logged) when the slot is another's or gone.
  bool Release(const TransferQueueKey& key, Ticket ticket) EXCLUDES(m_mutex);
  // Empties key's slot only while it still awaits its connection (one that
  // was filled meanwhile is its thread's to release); true when emptied.
  bool ReleaseAwaiting(const TransferQueueKey& key) EXCLUDES(m_mutex);
  // The slot's thread name, "" while it awaits; nothing without a slot.
  std::optional<std::string> ThreadOf(const TransferQueueKey& key) const EXCLUDES(m_mutex);
  // The ticket of key's slot, 0 without one: for the slot's holder, who
  // filled it and passes it on (nobody else can empty it meanwhile).
  Ticket TicketOf(const TransferQueueKey& key) const EXCLUDES(m_mutex);

 private:
  struct Slot {
    std::string thread;  // "" while awaiting a connection
    Ticket ticket = 0;
  };
  mutable Mutex m_mutex;
  std::map<TransferQueueKey, Slot, TransferQueueKeyLess> m_slots GUARDED_BY(m_mutex);
  Ticket m_lastTicket GUARDED_BY(m_mutex) = 0;
};
