#include "tests/support/FileFixtures.h"

#include <zlib.h>

#include <stdexcept>

std::string Le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string CrLf(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string MakeEnablerFile(const std::string& id, std::int64_t expiry, int lengthByte) {
  char record[200] = {};
  id.copy(record, 99);
  std::to_string(expiry).copy(record + 100, 99);
  uLongf size = compressBound(sizeof record);
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(record),
                sizeof record, 9) != Z_OK ||
      size > 120) {
    throw std::runtime_error("enabler record does not compress into 120 bytes");
  }
  compressed.resize(size);
  const int length = lengthByte >= 0 ? lengthByte : static_cast<int>(size);
  return std::string(1, static_cast<char>(length)) + compressed;
}
