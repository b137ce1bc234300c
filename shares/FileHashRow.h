#pragma once
// A file whose checksum the file-hash update brings up to date.
#include <cstdint>
#include <string>

struct FileHashRow {
  std::string path;      // full local path
  std::string checksum;  // filled in by the update
  std::int64_t size = 0;
  // Last write in nanoseconds since 1970, as FileHashes stores it: a stored
  // checksum counts only for exactly this size and time.
  std::int64_t modifiedNs = 0;
};
