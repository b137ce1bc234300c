#pragma once
// The transfer scheduler: for each friend with wanted downloads, which way
// they reach this client. A friend without a known address is asked for
// through the service ("transfer"); a friend whose direct port is open gets
// a direct download thread; otherwise, when this client's direct port is
// open, the friend is asked to connect back ("passive_transfer"), else the
// service is asked to relay ("proxy_transfer_request"). The last two leave
// an awaiting slot (TransferSlots) that the accept or relay handler fills
// with the thread it starts; a slot still awaiting after the await limit is
// given up, so the next pass asks again.
//
// A way that keeps failing for a friend (a download that ends without its
// queue done, a request nobody answered) is not tried again at every tick:
// the friend waits, from the first retry's delay doubling up to the
// longest, until a download ends with its queue done. Asking the service
// for an address it cannot give whole is held back the same way, apart,
// until an address comes whole.
//
// The client implements Controller; tests hand in a fake one and a fake
// clock. Called from the timer thread and from the transfer threads' ends;
// one lock around the friends' delays and the awaiting slots' times.
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "platform/Mutex.h"
#include "transfer/SessionEnd.h"
#include "transfer/TransferQueueKey.h"
#include "transfer/TransferSlots.h"

class TransferQueue;

class TransferScheduler {
 public:
  // A friend's address as the service last gave it.
  struct PeerAddress {
    bool offline = false;
    std::string ip;      // "" none
    int dataPort = -1;   // negative: none
    int open = -1;       // 1 reachable, 0 not, negative not tested
  };
  enum class Request { kAddress, kConnectBack, kRelay };

  class Controller {
   public:
    virtual ~Controller() = default;
    // False when the user is no friend of this client.
    virtual bool ReadPeerAddress(const std::string& user, PeerAddress& out) = 0;
    virtual bool OwnDirectPortOpen() = 0;
    // "transfer", "passive_transfer" or "proxy_transfer_request" for the friend; false when not sent.
    virtual bool SendTransferRequest(Request request, const std::string& user) = 0;
    // Starts the direct download thread of key; its slot (ticket) holds the
    // thread's name already, and the thread's end releases it with that
    // ticket. False when not started: the slot is the scheduler's again.
    virtual bool StartDirectDownload(const TransferQueueKey& key, TransferSlots::Ticket ticket,
                                     const PeerAddress& peer) = 0;
  };

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Limits {
    std::chrono::seconds awaitLimit{90};
    std::chrono::seconds firstRetry{5};
    std::chrono::seconds longestRetry{300};
  };

  TransferScheduler(TransferQueue& queue, TransferSlots& slots, Controller& controller, Clock clock,
                    Limits limits);
  TransferScheduler(const TransferScheduler&) = delete;
  TransferScheduler& operator=(const TransferScheduler&) = delete;

  // One pass over the queue. True when a friend's work waits only for its
  // retry delay, so a later pass is needed even if nothing else changes.
  bool Pass() EXCLUDES(m_mutex);
  // Gives up the awaiting slots older than the await limit (each counts as
  // a failure of its friend). True when a slot was given up.
  bool Prune() EXCLUDES(m_mutex);
  // True while some slot awaits its connection.
  bool HasAwaiting() const EXCLUDES(m_mutex);
  // An awaited connection came: its slot is no longer timed.
  void OnConnected(const TransferQueueKey& key) EXCLUDES(m_mutex);
  // A download of the friend ended: with its queue done, a failure the
  // friend waits for (BacksOff), or neither (a pause, a cancel, a change in
  // the queue, a shutdown), which leaves the friend's delay as it was.
  void OnDownloadEnded(const std::string& user, SessionEnd end) EXCLUDES(m_mutex);
  // The time before the friend's next try; zero when it may go now.
  std::chrono::steady_clock::duration RetryDelay(const std::string& user) const EXCLUDES(m_mutex);

 private:
  struct Backoff {
    int failures = 0;
    std::chrono::steady_clock::time_point notBefore;
  };
  void Failed(const std::string& user) REQUIRES(m_mutex);
  // Counts one more failure into backoff and sets its next time.
  std::chrono::steady_clock::duration Delay(Backoff& backoff) REQUIRES(m_mutex);
  // True when the service may be asked for the user's address now (and counts the ask).
  bool MayAskAddress(const std::string& user) EXCLUDES(m_mutex);
  bool HasWantedEntry(const TransferQueueKey& key) const;

  TransferQueue& m_queue;
  TransferSlots& m_slots;
  Controller& m_controller;
  const Clock m_clock;
  const Limits m_limits;

  mutable Mutex m_mutex;
  std::map<std::string, Backoff> m_backoff GUARDED_BY(m_mutex);  // by user
  std::map<std::string, Backoff> m_addressAsks GUARDED_BY(m_mutex);  // by user
  std::map<TransferQueueKey, std::chrono::steady_clock::time_point, TransferQueueKeyLess> m_awaiting
      GUARDED_BY(m_mutex);
};
