#pragma once
// Frames of the peer transfer exchange built byte by byte, independently
// of the writers under test: little-endian fields and raw text.
#include <cstdint>
#include <string>

namespace wirebytes {

inline std::string Le(std::uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}
inline std::string I32(std::int64_t value) { return Le(static_cast<std::uint64_t>(value), 4); }
inline std::string I64(std::int64_t value) { return Le(static_cast<std::uint64_t>(value), 8); }
inline std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

// A request as a peer might send it, lengths given separately from the texts.
inline std::string Request(std::int64_t idLength, const std::string& id, std::int64_t nameLength,
                           const std::string& name, std::int64_t size) {
  return I32(239) + I32(idLength) + id + I32(nameLength) + name + I64(size);
}
inline std::string Request(const std::string& id, const std::string& name, std::int64_t size) {
  return Request(static_cast<std::int64_t>(id.size()), id, static_cast<std::int64_t>(name.size()), name, size);
}

}  // namespace wirebytes
