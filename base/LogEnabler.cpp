/*
 * Packs an id and an expiry into a fixed record, compresses it and puts the compressed length in
 * front as one byte.
 */
#include "base/LogEnabler.h"

#include <zlib.h>

namespace {

constexpr std::size_t kRecordSize = 200;
constexpr std::size_t kFieldSize = 100;
constexpr uLongf kMaxCompressed = 120;

}  // namespace

std::optional<std::string> EncodeLogEnabler(const std::string& id, std::int64_t expiry) {
  if (id.size() >= kFieldSize) return std::nullopt;
  char record[kRecordSize] = {};
  // Each copy stops at 99 bytes of a zeroed field, so both texts keep a terminating zero.
  id.copy(record, kFieldSize - 1);
  std::to_string(expiry).copy(record + kFieldSize, kFieldSize - 1);
  uLongf size = compressBound(sizeof record);
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(record),
                sizeof record, 9) != Z_OK ||
      size > kMaxCompressed) {
    return std::nullopt;
  }
  compressed.resize(size);
  return std::string(1, static_cast<char>(size)) + compressed;
}
