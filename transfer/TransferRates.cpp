/*
 * Keeps the running transfers of each direction with their last measured rates and divides that
 * direction's limit among them. Register or RegisterHttpUpload enters a place, Share refreshes its
 * rate while a limit is set, and Unregister takes it out. The bool upload indexes every array, so
 * uploads and downloads never share a limit. A change counter per direction tells callers that an
 * earlier share is out of date.
 */
#include "transfer/TransferRates.h"

#include <algorithm>
#include <vector>

#include "transfer/BandwidthShare.h"
#include "transfer/TransferTypes.h"

namespace {

// The first kind an upload through the HTTP port takes.
constexpr int kFirstHttpUploadKind = kTransferKindAnyUpload + 1;

}  // namespace

bool TransferRates::HasKey(const KeyMap& running, const TransferQueueKey& key) {
  // The null session is the first place of a key.
  const auto found = running.lower_bound(Place{key, 0});
  // When the key is not running, the search lands on the next greater place: with kinds 10 and 12
  // running, asking for 11 finds 12.
  return found != running.end() && found->first.key == key;
}

void TransferRates::Register(bool upload, const TransferQueueKey& key, const void* session) {
  MutexLock lock(m_mutex);
  // Only a place's first entry changes the number of sharers; a repeat just raises its count.
  if (++m_running[upload][PlaceOf(key, session)].entries == 1) ++m_changes[upload];
}

void TransferRates::Unregister(bool upload, const TransferQueueKey& key, const void* session) {
  MutexLock lock(m_mutex);
  const auto found = m_running[upload].find(PlaceOf(key, session));
  if (found != m_running[upload].end() && --found->second.entries <= 0) {
    m_running[upload].erase(found);
    ++m_changes[upload];
  }
}

TransferQueueKey TransferRates::RegisterHttpUpload(const std::string& user, const void* session) {
  MutexLock lock(m_mutex);
  // Search and entry share one hold of the mutex, so two uploads cannot pick the same kind.
  TransferQueueKey key{user, kFirstHttpUploadKind};
  while (HasKey(m_running[true], key)) ++key.kind;
  ++m_running[true][PlaceOf(key, session)].entries;
  ++m_changes[true];
  return key;
}

bool TransferRates::IsRunning(bool upload, const std::string& user, int kind) const {
  MutexLock lock(m_mutex);
  for (const auto& [place, running] : m_running[upload]) {
    if (place.key.user == user && (kind == kTransferKindAnyUpload || place.key.kind == kind)) return true;
  }
  return false;
}

std::size_t TransferRates::RunningKeys(bool upload) const {
  MutexLock lock(m_mutex);
  return m_running[upload].size();
}

std::int64_t TransferRates::LimitFromKilobytes(int kilobytesPerSecond) {
  // In 64 bits: a 32-bit shift wraps from 2 GB/s on, to a negative or tiny limit.
  return kilobytesPerSecond > 0 ? static_cast<std::int64_t>(kilobytesPerSecond) << 10 : 0;
}

void TransferRates::SetLimit(bool upload, std::int64_t bytesPerSecond) {
  MutexLock lock(m_mutex);
  m_limit[upload] = std::max<std::int64_t>(bytesPerSecond, 0);
  ++m_changes[upload];
}

std::uint64_t TransferRates::Changes(bool upload) const {
  MutexLock lock(m_mutex);
  return m_changes[upload];
}

void TransferRates::SetLimitsFromKilobytes(int upspeed, int downspeed) {
  SetLimit(true, LimitFromKilobytes(upspeed));
  SetLimit(false, LimitFromKilobytes(downspeed));
}

std::int64_t TransferRates::Share(bool upload, const TransferQueueKey& key, const void* session, std::int64_t rate) {
  MutexLock lock(m_mutex);
  const std::int64_t limit = m_limit[upload];
  // Returns before the rate is stored: once a limit is set, a place counts with its old rate until
  // its own next call.
  if (limit == 0) return 0;
  rate = std::max<std::int64_t>(rate, 0);
  KeyMap& running = m_running[upload];
  const auto own = running.find(PlaceOf(key, session));
  if (own != running.end()) own->second.rate = rate;
  std::vector<std::int64_t> rates;
  rates.reserve(running.size() + 1);
  for (const auto& [other, entry] : running) rates.push_back(entry.rate);
  // The caller's rate must be among the rates even when its place was not entered.
  if (own == running.end()) rates.push_back(rate);
  return ShareBandwidth(rates, limit, rate);
}
