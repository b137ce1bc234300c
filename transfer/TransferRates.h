#pragma once
// The running transfers by bandwidth key, per direction: each session
// enters the key (friend, kind) of every file it moves and takes every key
// it entered out again when it ends, so a key left behind never throttles a
// later transfer. An upload through the HTTP port enters a key of its own
// (kind 10 and up).
//
// A direction may have a limit in bytes per second (0: none): the user's,
// for all transfers of that direction together. Every session holds its own
// place in the sharing (ShareBandwidth by the last measured rates), named by
// the session object: two connections of one friend and kind share the limit
// as two friends do, rather than each getting all of it. A download passes
// no session (null): one runs per key.
//
// Any thread; one mutex, held only for the map and the sharing.
#include <cstdint>
#include <map>
#include <string>

#include "platform/Mutex.h"
#include "transfer/TransferQueueKey.h"

class TransferRates {
 public:
  // session: the object of the session that moves the data (its identity
  // only). Counted: a session may enter its key more than once.
  void Register(bool upload, const TransferQueueKey& key, const void* session) EXCLUDES(m_mutex);
  void Unregister(bool upload, const TransferQueueKey& key, const void* session) EXCLUDES(m_mutex);
  // Enters an upload through the HTTP port: the friend with the smallest
  // kind from 10 up that is not running; Unregister(true, key, session) ends it.
  TransferQueueKey RegisterHttpUpload(const std::string& user, const void* session) EXCLUDES(m_mutex);
  // kind kTransferKindAnyUpload: any upload of that friend.
  bool IsRunning(bool upload, const std::string& user, int kind) const EXCLUDES(m_mutex);
  // The places in the sharing: one per session and key.
  std::size_t RunningKeys(bool upload) const EXCLUDES(m_mutex);

  // A setting in KB/s as a limit in bytes per second; 0 or less is none.
  static std::int64_t LimitFromKilobytes(int kilobytesPerSecond);
  void SetLimit(bool upload, std::int64_t bytesPerSecond) EXCLUDES(m_mutex);
  // The settings "upspeed" and "downspeed" (KB/s, 0 none) as both limits.
  void SetLimitsFromKilobytes(int upspeed, int downspeed) EXCLUDES(m_mutex);
  // The session's limit for the key in bytes per second, 0 for none. rate:
  // what it moved lately (0 not measured yet), kept for the others' shares
  // while it runs; a place not entered counts as running but keeps nothing.
  std::int64_t Share(bool upload, const TransferQueueKey& key, const void* session, std::int64_t rate)
      EXCLUDES(m_mutex);
  // Moves on whenever a key of the direction enters or leaves or its limit
  // is set: the running transfers' shares are to be asked for again.
  std::uint64_t Changes(bool upload) const EXCLUDES(m_mutex);

 private:
  struct Place {
    TransferQueueKey key;
    std::uintptr_t session = 0;
  };
  struct PlaceLess {
    bool operator()(const Place& a, const Place& b) const {
      if (TransferQueueKeyLess()(a.key, b.key)) return true;
      if (TransferQueueKeyLess()(b.key, a.key)) return false;
      return a.session < b.session;
    }
  };
  struct Running {
    int entries = 0;
    std::int64_t rate = 0;  // bytes per second, 0 until measured
  };
  using KeyMap = std::map<Place, Running, PlaceLess>;

  static Place PlaceOf(const TransferQueueKey& key, const void* session) {
    return {key, reinterpret_cast<std::uintptr_t>(session)};
  }
  // Whether any session runs the key.
  static bool HasKey(const KeyMap& running, const TransferQueueKey& key);

  mutable Mutex m_mutex;
  KeyMap m_running[2] GUARDED_BY(m_mutex);
  std::int64_t m_limit[2] GUARDED_BY(m_mutex) = {0, 0};
  std::uint64_t m_changes[2] GUARDED_BY(m_mutex) = {0, 0};
};
