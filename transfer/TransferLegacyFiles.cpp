/*
 * Turns the bytes of the old history and queue files into records, without touching disk or
 * database. Both parsers read a header and then loop over the announced count, with small helpers
 * that take one field after another from a shared ByteReader. A helper that returns false stops
 * the loop, and the result goes back with what was gathered and complete still false.
 */
#include "transfer/TransferLegacyFiles.h"

#include <map>

#include "base/ByteReader.h"
#include "base/Text.h"

namespace {

// A length below 0 or past the end of the file is damage, not a text.
bool ReadText(ByteReader& reader, std::string& out) {
  std::int32_t length = 0;
  std::string_view bytes;
  // The sign is tested before the cast: -1 would otherwise become a huge unsigned length.
  if (!reader.I32(length) || length < 0 || !reader.Bytes(static_cast<std::size_t>(length), bytes)) return false;
  out = AnsiToUtf8(bytes);
  return true;
}

// Only the sign is checked here, so callers reserve nothing from the count; one that is too large
// ends at the first item that cannot be read.
bool ReadCount(ByteReader& reader, std::int32_t& count) { return reader.I32(count) && count >= 0; }

bool ReadHistoryRecord(ByteReader& reader, LegacyHistoryRecord& record) {
  std::string skipped;
  // The reads run in the order of the fields in the file, and the first failure skips the rest.
  return ReadText(reader, record.first) && ReadText(reader, record.name) && ReadText(reader, record.user) &&
         ReadText(reader, skipped) && reader.I32(record.up) && reader.I64(record.rate) && reader.I64(record.size) &&
         reader.I64(record.progress) && reader.I32(record.status);
}

bool ReadQueueEntry(ByteReader& reader, int version, TransferQueueEntry& entry) {
  std::string name;
  std::string skipped;
  if (!ReadText(reader, name) || (version >= 2 && !ReadText(reader, skipped))) return false;
  entry = TransferQueueEntry(name, 0, 0);
  if (!reader.I64(entry.size) || !reader.I64(entry.received)) return false;
  if (version >= 3 && !reader.I32(entry.active)) return false;
  if (version >= 4 && !reader.I32(entry.priority)) return false;
  return true;
}

// One user's entries; false when the file ends or is damaged inside them.
bool ReadTransferUser(ByteReader& reader, int version, LegacyTransferUser& user) {
  std::int32_t unused = 0;
  std::int32_t count = 0;
  if (!ReadText(reader, user.user) || !reader.I32(unused) || !ReadCount(reader, count)) return false;
  std::map<int, int> positions;  // per priority, the next position
  for (std::int32_t i = 0; i < count; ++i) {
    TransferQueueEntry entry;
    if (!ReadQueueEntry(reader, version, entry)) return false;
    // Read whole but meaningless: no file has such a size.
    if (entry.size < 0 || entry.received < 0) continue;
    if (entry.received > entry.size) entry.received = 0;
    entry.in_progress = 0;
    // Priorities 0, 1, 0 get positions 0, 0, 1; an entry skipped above uses up no position.
    entry.position = positions[entry.priority]++;
    user.entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

LegacyHistoryFile ParseLegacyHistoryFile(std::string_view bytes) {
  LegacyHistoryFile file;
  ByteReader reader(bytes);
  std::int32_t unused = 0;
  std::int32_t count = 0;
  if (!reader.I32(unused) || !reader.I32(unused) || !ReadCount(reader, count)) return file;
  for (std::int32_t i = 0; i < count; ++i) {
    LegacyHistoryRecord record;
    if (!ReadHistoryRecord(reader, record)) return file;
    file.records.push_back(std::move(record));
  }
  file.complete = true;
  return file;
}

LegacyTransferList ParseLegacyTransferList(std::string_view bytes) {
  LegacyTransferList list;
  ByteReader reader(bytes);
  std::int32_t unused = 0;
  std::int32_t count = 0;
  if (!reader.I32(unused) || !reader.I32(list.version) || !ReadCount(reader, count)) return list;
  for (std::int32_t i = 0; i < count; ++i) {
    LegacyTransferUser user;
    const bool whole = ReadTransferUser(reader, list.version, user);
    // Added before the test of whole, so a user cut off in the fourth entry still brings the valid
    // ones among the first three.
    if (!user.entries.empty()) list.users.push_back(std::move(user));
    if (!whole) return list;
  }
  list.complete = true;
  return list;
}
