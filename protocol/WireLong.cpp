/*
 * Keeps a long both as a number, for comparing, and as big-endian bytes that Data can hand to the
 * encoder without converting.
 */
#include "protocol/WireLong.h"

WireLong::WireLong(std::int32_t value) : m_nValue(value) {
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  // For example, -2 is stored as FF FF FF FE.
  m_network[0] = static_cast<char>(bits >> 24);
  m_network[1] = static_cast<char>(bits >> 16);
  m_network[2] = static_cast<char>(bits >> 8);
  m_network[3] = static_cast<char>(bits);
}

bool WireLong::Equals(const WireValue* other) const {
  return other && other->TypeId() == kLong && static_cast<const WireLong*>(other)->m_nValue == m_nValue;
}
