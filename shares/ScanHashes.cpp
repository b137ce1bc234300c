/*
 * Loads stored file-hash rows into a map keyed by path, then keeps that map current while a scan
 * runs. ReadAll and ReadBelow both go through ReadRows, which empties the map first, so entry
 * pointers from before a read must not be used after it. Callers pass the result of Find back as
 * known to Confirm or Remember, which saves a second lookup.
 */
#include "shares/ScanHashes.h"

#include <algorithm>

#include "base/Logger.h"
#include "shares/PathRange.h"
#include "storage/SqlStatement.h"

bool ScanHashes::ReadRows(sqlite3* db, const std::string& sql, const std::vector<SQLite3Value>& values,
                          const std::string& what) {
  m_entries.clear();
  m_liveDuplicates.clear();
  m_confirmed = 0;
  m_read = false;
  if (!db) return false;
  SqlStatement select(db, std::string(kStoredHashColumns) + "FileHashes" + sql, values);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    const auto [at, inserted] = m_entries.try_emplace(select.Text(1));
    StoredHash row = ReadStoredHash(select);
    // The lowest id wins whatever order the rows arrive in. If id 7 comes first and then id 3, the
    // swap leaves 3 in the map and 7 in row, which is then judged as the duplicate.
    if (!inserted && row.id < at->second.stored.id) std::swap(row, at->second.stored);
    if (inserted) {
      at->second.stored = std::move(row);
    } else if (!row.deleted) {
      // The first row of a path counts; a later live one is only swept.
      m_liveDuplicates.emplace_back(row.id, at->first);
    }
  }
  if (rc == SQLITE_DONE) {
    m_read = true;
    return true;
  }
  Log("SHARES: Could not read the file hashes" + what);
  // Rows read before the error are dropped too, so a partial read cannot pass for the whole set.
  m_entries.clear();
  m_liveDuplicates.clear();
  return false;
}

bool ScanHashes::ReadAll(sqlite3* db) {
  if (db) {
    // Room for every row at once: growing the table as the rows come moves each of them again.
    SqlStatement count(db, "SELECT count(*) FROM FileHashes;");
    if (count.Step() == SQLITE_ROW) {
      m_entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, count.Int64(0))));
    }
  }
  return ReadRows(db, ";", {}, "");
}

bool ScanHashes::ReadBelow(sqlite3* db, const std::string& folder) {
  const PathCondition below = PathAndBelow("path", folder, '/', 1);
  if (!ReadRows(db, " WHERE " + below.sql + ";", below.values, " below " + folder)) return false;
  m_liveDuplicates.clear();
  return true;
}

ScanHashes::Entry* ScanHashes::Find(const std::string& path) {
  const auto found = m_entries.find(path);
  return found == m_entries.end() ? nullptr : &found->second;
}

ScanHashes::Entry& ScanHashes::Store(const std::string& path, Entry* known, const std::string& checksum,
                                     std::int64_t size, std::int64_t modifiedNs) {
  // Inserting into an unordered_map does not move its elements, so known stays valid while other
  // paths are added.
  Entry& entry = known ? *known : m_entries[path];
  entry.stored.checksum = checksum;
  entry.stored.size = size;
  entry.stored.modifiedNs = modifiedNs;
  entry.stored.deleted = false;
  entry.stored.updated = true;
  return entry;
}

void ScanHashes::Confirm(const std::string& path, Entry* known, const std::string& checksum, std::int64_t size,
                         std::int64_t modifiedNs) {
  Entry& entry = Store(path, known, checksum, size, modifiedNs);
  // Counts a path once, even when it is confirmed again.
  if (!entry.confirmed) ++m_confirmed;
  entry.confirmed = true;
}

void ScanHashes::Remember(const std::string& path, Entry* known, const std::string& checksum, std::int64_t size,
                          std::int64_t modifiedNs) {
  Store(path, known, checksum, size, modifiedNs);
}
