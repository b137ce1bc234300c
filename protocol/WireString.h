#pragma once
// A byte string value: UTF-8 text, or a zlib stream in the compressed fields.
#include <cstddef>
#include <string>

#include "protocol/WireValue.h"

class WireString : public WireValue {
 public:
  WireString() = default;
  WireString(std::string bytes) : m_strBytes(std::move(bytes)) {}
  WireString(const char* text) : m_strBytes(text ? text : "") {}
  WireString(const char* data, std::size_t length) : m_strBytes(data, length) {}

  int TypeId() const override { return kString; }
  bool Equals(const WireValue* other) const override;
  bool EqualsString(const std::string& value) const override { return m_strBytes == value; }
  std::size_t Size() const override { return m_strBytes.size(); }
  const char* Data() const override { return m_strBytes.data(); }

  std::string GetString() const { return m_strBytes; }
  // The bytes without a copy, for hot paths such as tracing and relaying.
  const std::string& Bytes() const { return m_strBytes; }

 private:
  std::string m_strBytes;
};
