/*
 * Decides for each queued key how its download gets a connection, and holds back users whose
 * transfers keep failing. Pass starts a direct download, sends a request that leaves an awaiting
 * slot, or reports that a delay must run out first. The awaiting slots are timed in m_awaiting
 * until OnConnected or Prune drops them. Failed starts, expired waits and failed downloads all
 * feed m_backoff, which Pass reads through RetryDelay. The lock is not held during calls to the
 * controller, but Prune does call into the slots while holding it.
 */
#include "transfer/TransferScheduler.h"

#include <algorithm>
#include <utility>

#include "base/Logger.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferSlots.h"
#include "transfer/TransferWay.h"

TransferScheduler::TransferScheduler(TransferQueue& queue, TransferSlots& slots, Controller& controller, Clock clock,
                                     Limits limits)
    : m_queue(queue), m_slots(slots), m_controller(controller), m_clock(std::move(clock)), m_limits(limits) {}

bool TransferScheduler::HasWantedEntry(const TransferQueueKey& key) const {
  const std::vector<TransferQueueEntry> entries = m_queue.Entries(key);
  return std::any_of(entries.begin(), entries.end(), [](const TransferQueueEntry& e) { return e.active == 1; });
}

bool TransferScheduler::Pass() {
  bool waiting = false;
  for (const TransferQueueKey& key : m_queue.Keys()) {
    // ThreadOf is tested for presence, not for a name: an awaiting slot yields an empty name and
    // still means that this key is being served.
    if (m_slots.ThreadOf(key) || !HasWantedEntry(key)) continue;
    if (RetryDelay(key.user) > std::chrono::steady_clock::duration::zero()) {
      waiting = true;
      continue;
    }
    PeerAddress peer;
    if (!m_controller.ReadPeerAddress(key.user, peer)) {
      Log("TRANSFER: " + key.user + " is no friend; the queue waits");
      continue;
    }
    // Reachability, address and port must all be known; a tested but closed port (open 0) passes
    // here and is handled by the requests further down.
    if (peer.open < 0 || peer.ip.empty() || peer.dataPort < 0) {
      // No slot: the service's answer wakes the next pass.
      if (peer.offline) continue;
      if (MayAskAddress(key.user)) {
        m_controller.SendTransferRequest(Request::kAddress, key.user);
      } else {
        // The ask is held back by time alone, so no event would bring the next pass; the caller
        // has to come back.
        waiting = true;
      }
      continue;
    }
    {
      MutexLock lock(m_mutex);
      // An address that came whole ends the ask delay, so the next time one is missing it is asked
      // for at once.
      m_addressAsks.erase(key.user);
    }
    if (peer.open == 1) {
      // The slot is opened and filled before the thread starts, so that even a thread that ends at
      // once finds its ticket valid for the release.
      const TransferSlots::Ticket ticket = m_slots.Open(key);
      if (!ticket || !m_slots.Fill(key, TransferThreadName(false, TransferWay::kDirect, key.user))) continue;
      if (!m_controller.StartDirectDownload(key, ticket, peer)) {
        m_slots.Release(key, ticket);
        Log("TRANSFER: the direct download from " + key.user + " could not be started");
        MutexLock lock(m_mutex);
        Failed(key.user);
        waiting = true;
      }
      continue;
    }
    if (!m_slots.Open(key)) continue;
    const Request request = m_controller.OwnDirectPortOpen() ? Request::kConnectBack : Request::kRelay;
    {
      MutexLock lock(m_mutex);
      // Timed before the request goes out: a connection that answers very quickly then finds its
      // entry for OnConnected to erase, instead of leaving one behind.
      m_awaiting[key] = m_clock();
    }
    if (!m_controller.SendTransferRequest(request, key.user)) {
      // Nothing will fill the slot; the pruning gives it up with its delay.
      Log("TRANSFER: the request for " + key.user + "'s transfer could not be sent");
    }
  }
  return waiting;
}

bool TransferScheduler::Prune() {
  const auto now = m_clock();
  bool dropped = false;
  MutexLock lock(m_mutex);
  for (auto it = m_awaiting.begin(); it != m_awaiting.end();) {
    const std::optional<std::string> thread = m_slots.ThreadOf(it->first);
    if (thread && !thread->empty()) {
      it = m_awaiting.erase(it);  // filled: its thread's end releases it
      continue;
    }
    // With the default limit of 90 s, a slot that has waited exactly 90 s stays and one past it is
    // given up.
    if (now - it->second <= m_limits.awaitLimit) {
      ++it;
      continue;
    }
    // Filled meanwhile, the slot is its thread's; only one still awaiting is given up.
    if (thread && m_slots.ReleaseAwaiting(it->first)) {
      Log("TRANSFER: no connection from " + it->first.user + " came for the transfer asked for; asked again later");
      Failed(it->first.user);
      dropped = true;
    }
    // The entry goes even if the slot was already gone or has just been filled, since neither
    // needs timing any more; only a slot really given up counts as a failure.
    it = m_awaiting.erase(it);
  }
  return dropped;
}

bool TransferScheduler::HasAwaiting() const {
  MutexLock lock(m_mutex);
  return !m_awaiting.empty();
}

void TransferScheduler::OnConnected(const TransferQueueKey& key) {
  MutexLock lock(m_mutex);
  m_awaiting.erase(key);
}

void TransferScheduler::OnDownloadEnded(const std::string& user, SessionEnd end) {
  MutexLock lock(m_mutex);
  if (end == SessionEnd::kFinished) {
    // Dropping the entry resets the count, so the next failure starts again from the first retry's
    // delay.
    m_backoff.erase(user);
  } else if (BacksOff(end)) {
    Failed(user);
  }
}

std::chrono::steady_clock::duration TransferScheduler::RetryDelay(const std::string& user) const {
  const auto now = m_clock();
  MutexLock lock(m_mutex);
  auto it = m_backoff.find(user);
  if (it == m_backoff.end() || it->second.notBefore <= now) return std::chrono::steady_clock::duration::zero();
  return it->second.notBefore - now;
}

std::chrono::steady_clock::duration TransferScheduler::Delay(Backoff& backoff) {
  // Doubling stops at the longest delay, long before the shift could overflow.
  backoff.failures = std::min(backoff.failures + 1, 30);
  std::chrono::steady_clock::duration delay = m_limits.firstRetry;
  // With the defaults of 5 s and 300 s, the failures in a row give 5, 10, 20, 40, 80 and 160 s;
  // the seventh doubles to 320 and is cut to 300 below, where it stays.
  for (int i = 1; i < backoff.failures && delay < m_limits.longestRetry; ++i) delay *= 2;
  delay = std::min<std::chrono::steady_clock::duration>(delay, m_limits.longestRetry);
  backoff.notBefore = m_clock() + delay;
  return delay;
}

void TransferScheduler::Failed(const std::string& user) {
  // The first failure creates the entry with a count of 0, which Delay raises to 1.
  const auto delay = Delay(m_backoff[user]);
  Log("TRANSFER: the transfers from " + user + " are tried again in " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) + " s");
}

bool TransferScheduler::MayAskAddress(const std::string& user) {
  MutexLock lock(m_mutex);
  Backoff& asks = m_addressAsks[user];
  // The first ask goes at once; one that did not bring an address whole waits.
  if (asks.failures > 0 && m_clock() < asks.notBefore) return false;
  // Each ask counts as a failure in advance, until Pass sees a whole address and erases the entry.
  // By default the second ask comes at least 5 s after the first, and the third at least 10 s
  // after the second.
  Delay(asks);
  return true;
}
