#pragma once
// The transfer files of earlier releases, in the user's folder: the download
// and upload histories ("downloadhistory.dat", "uploadhistory.dat") and the
// download queue ("transfers.dat"). Pure readers over the file's bytes:
// little-endian numbers; a text is an int32 length n and n bytes of
// Windows-1252 text, returned as UTF-8. Every length and count is checked
// against what the file holds; the first field that does not fit (a length
// past the end or below 0, a count below 0) ends the reading, and what was
// read before it is kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/TransferQueueEntry.h"

// "downloadhistory.dat", "uploadhistory.dat": a header of three int32
// (the third the record count), then the records.
struct LegacyHistoryRecord {
  std::string first;  // not used, but a record without it is not imported
  std::string name;
  std::string user;
  int up = 0;
  std::int64_t rate = 0;
  std::int64_t size = 0;
  std::int64_t progress = 0;
  int status = 0;
};

// "transfers.dat": int32 (not used), int32 version, int32 user count; per
// user its id, an int32 (not used), an entry count and the entries: the
// name, from version 2 a temporary name (not used: it is always the name +
// ".!qv"), int64 size, int64 received, from version 3 int32 active, from
// version 4 int32 priority. Versions above 4 read as 4.
struct LegacyTransferUser {
  std::string user;
  // Positions counted per priority, as read; an entry with a negative size
  // or count is left out, a count past the size starts the file again.
  std::vector<TransferQueueEntry> entries;
};

struct LegacyHistoryFile {
  std::vector<LegacyHistoryRecord> records;  // whole records only
  bool complete = false;                     // every announced record was read
};

struct LegacyTransferList {
  int version = 0;
  std::vector<LegacyTransferUser> users;  // a user cut short keeps the entries read whole
  bool complete = false;
};

LegacyHistoryFile ParseLegacyHistoryFile(std::string_view bytes);
LegacyTransferList ParseLegacyTransferList(std::string_view bytes);
