#pragma once
// Files in the binary layout of earlier releases, built piece by piece:
// little-endian numbers and texts as an int32 length and the bytes.
#include <cstdint>
#include <string>

class LegacyBytes {
 public:
  LegacyBytes& I32(std::int32_t value) { return Little(static_cast<std::uint32_t>(value), 4); }
  LegacyBytes& I64(std::int64_t value) { return Little(static_cast<std::uint64_t>(value), 8); }
  LegacyBytes& Text(const std::string& text) {
    I32(static_cast<std::int32_t>(text.size()));
    m_bytes += text;
    return *this;
  }
  // A history record: the first text, name, user, a skipped text, up, rate, size, progress, status.
  LegacyBytes& HistoryRecord(const std::string& first, const std::string& name, const std::string& user, int up,
                             std::int64_t size, std::int64_t progress, int status) {
    return Text(first).Text(name).Text(user).Text("skipped").I32(up).I64(0).I64(size).I64(progress).I32(status);
  }
  const std::string& Bytes() const { return m_bytes; }

 private:
  LegacyBytes& Little(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) m_bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
  }

  std::string m_bytes;
};
