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
// Any thread; one lock, held only around the map.
#include <map>
#include <optional>
#include <string>

#include "platform/Mutex.h"
#include "transfer/TransferQueueKey.h"
#include "transfer/TransferWay.h"

class TransferSlots {
 public:
  // Marks key as awaiting a connection; false when it has a slot already.
  bool Open(const TransferQueueKey& key);
  // Puts the thread named into key's slot, which must be awaiting; false otherwise.
  bool Fill(const TransferQueueKey& key, const std::string& threadName);
  // A passive download for the user: the awaiting slot of the user's files,
  // else of the user's album items, filled with the passive download
  // thread's name. Nothing when neither awaits (logged).
  std::optional<TransferQueueKey> FillPassiveDownload(const std::string& user);
  // Empties key's slot (its thread ended, or was never started).
  void Release(const TransferQueueKey& key);
  // The slot's thread name, "" while it awaits; nothing without a slot.
  std::optional<std::string> ThreadOf(const TransferQueueKey& key) const;

 private:
  mutable Mutex m_mutex;
  // "" while awaiting a connection.
  std::map<TransferQueueKey, std::string, TransferQueueKeyLess> m_slots GUARDED_BY(m_mutex);
};
