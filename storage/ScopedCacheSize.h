#pragma once
// A larger page cache for this thread's connection while one bulk write
// runs, such as a scan pass storing the rows and checksums of every file:
// with the default cache the pages of its indexes are spilled and read back
// in the middle of its transactions. The connection's own size comes back
// at the end of the scope, and the pages beyond it are let go.
#include <cstdint>

#include "storage/Database.h"

class ScopedCacheSize {
 public:
  ScopedCacheSize(Database& database, std::int64_t kibibytes);
  ~ScopedCacheSize();
  ScopedCacheSize(const ScopedCacheSize&) = delete;
  ScopedCacheSize& operator=(const ScopedCacheSize&) = delete;

 private:
  Database& m_database;
  bool m_widened = false;
  std::int64_t m_previous = 0;  // as "PRAGMA cache_size" gives it: pages, or KiB when negative
};
