#include "transfer/TransferRates.h"

#include <algorithm>

#include "transfer/TransferTypes.h"

void TransferRates::Register(bool upload, const TransferQueueKey& key) {
  MutexLock lock(m_mutex);
  ++m_running[upload][key];
}

void TransferRates::Unregister(bool upload, const TransferQueueKey& key) {
  MutexLock lock(m_mutex);
  const auto found = m_running[upload].find(key);
  if (found != m_running[upload].end() && --found->second <= 0) m_running[upload].erase(found);
}

bool TransferRates::IsRunning(bool upload, const std::string& user, int kind) const {
  MutexLock lock(m_mutex);
  for (const auto& [key, count] : m_running[upload]) {
    if (key.user == user && (kind == kTransferKindAnyUpload || key.kind == kind)) return true;
  }
  return false;
}

std::size_t TransferRates::RunningKeys(bool upload) const {
  MutexLock lock(m_mutex);
  return m_running[upload].size();
}

void TransferRates::SetLimit(bool upload, std::int64_t bytesPerSecond) {
  MutexLock lock(m_mutex);
  m_limit[upload] = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

std::int64_t TransferRates::Share(bool upload, const TransferQueueKey& key) const {
  MutexLock lock(m_mutex);
  if (m_limit[upload] == 0) return 0;
  std::int64_t keys = static_cast<std::int64_t>(m_running[upload].size());
  if (!m_running[upload].contains(key)) ++keys;
  return std::max<std::int64_t>(1, m_limit[upload] / keys);
}
