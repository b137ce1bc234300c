/*
 * Compares strings byte for byte; null or another kind of value is unequal.
 */
#include "protocol/WireString.h"

bool WireString::Equals(const WireValue* other) const {
  return other && other->TypeId() == kString &&
         static_cast<const WireString*>(other)->m_strBytes == m_strBytes;
}
