#pragma once
// A cursor over the bytes of a file that other programs wrote (old releases'
// binary files): it never reads past the end, and every read says whether it
// fitted. Numbers are little-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : m_bytes(bytes) {}

  std::size_t Left() const { return m_bytes.size() - m_offset; }

  bool Bytes(std::size_t count, std::string_view& out) {
    if (count > Left()) return false;
    out = m_bytes.substr(m_offset, count);
    m_offset += count;
    return true;
  }
  bool U32(std::uint32_t& value) { return Little(value); }
  bool I32(std::int32_t& value) {
    std::uint32_t raw = 0;
    if (!Little(raw)) return false;
    value = static_cast<std::int32_t>(raw);
    return true;
  }
  bool I32(std::int64_t& value) {
    std::int32_t narrow = 0;
    if (!I32(narrow)) return false;
    value = narrow;
    return true;
  }
  bool U64(std::uint64_t& value) { return Little(value); }
  bool I64(std::int64_t& value) {
    std::uint64_t raw = 0;
    if (!Little(raw)) return false;
    value = static_cast<std::int64_t>(raw);
    return true;
  }
  bool Double(double& value) {
    std::uint64_t raw = 0;
    if (!Little(raw)) return false;
    std::memcpy(&value, &raw, sizeof value);
    return true;
  }

 private:
  template <class T>
  bool Little(T& value) {
    if (sizeof(T) > Left()) return false;
    value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value |= static_cast<T>(static_cast<unsigned char>(m_bytes[m_offset + i])) << (8 * i);
    }
    m_offset += sizeof(T);
    return true;
  }

  std::string_view m_bytes;
  std::size_t m_offset = 0;
};
