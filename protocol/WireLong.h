#pragma once
// A signed 32-bit value; on the wire its four big-endian bytes.
#include <cstdint>

#include "protocol/WireValue.h"

class WireLong : public WireValue {
 public:
  WireLong(std::int32_t value = 0);

  int TypeId() const override { return kLong; }
  bool Equals(const WireValue* other) const override;
  bool EqualsInt(int value) const override { return m_nValue == value; }
  std::size_t Size() const override { return 4; }
  const char* Data() const override { return m_network; }

  std::int32_t GetValue() const { return m_nValue; }

 private:
  std::int32_t m_nValue;
  char m_network[4];
};
