#include "client/PendingOpenings.h"

bool PendingOpenings::Admit(const std::string& address) {
  if (m_total >= m_maxTotal) return false;
  auto found = m_perAddress.find(address);
  const std::size_t fromAddress = found == m_perAddress.end() ? 0 : found->second;
  if (fromAddress >= m_maxPerAddress) return false;
  m_perAddress[address] = fromAddress + 1;
  ++m_total;
  return true;
}

void PendingOpenings::Leave(const std::string& address) {
  auto found = m_perAddress.find(address);
  if (found == m_perAddress.end()) return;
  --m_total;
  if (--found->second == 0) m_perAddress.erase(found);
}
