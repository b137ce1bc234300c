#pragma once
// The FileHashes rows a scan compares its files with, read once: the whole
// table for a full rescan (all its shares share the one read, and its sweep
// of what no share confirmed works from it), or the rows below one folder
// for a change event. What the scan queues for a row is remembered here as
// it is queued, so a share nested in another one finds what the outer
// share's scan left, as it would find it in the table. Used by the scanning
// thread alone.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shares/FileHashes.h"

class ScanHashes {
 public:
  struct Entry {
    // As read; id 0 for a row this scan inserts (its id is not known yet).
    StoredHash stored;
    bool confirmed = false;  // the scan has the file's checksum
  };

  // Reads every row of the table (the first row of a path counts, further
  // live ones are kept aside for the sweep). False (logged) when the read
  // failed: nothing is held then.
  bool ReadAll(sqlite3* db);
  // Reads the rows of the folder and below it.
  bool ReadBelow(sqlite3* db, const std::string& folder);
  bool Read() const { return m_read; }

  // The row of a path; null when there is none.
  Entry* Find(const std::string& path);
  // The file has this checksum for its size and time, as the statement just
  // queued for it (known: its entry, null when it had none) writes it.
  void Confirm(const std::string& path, Entry* known, const std::string& checksum, std::int64_t size,
               std::int64_t modifiedNs);
  // Remembers a checksum queued for a file the scan did not confirm (hashed
  // ahead of a walk that stopped first).
  void Remember(const std::string& path, Entry* known, const std::string& checksum, std::int64_t size,
                std::int64_t modifiedNs);
  std::size_t ConfirmedCount() const { return m_confirmed; }

  // The ids of the rows that were live when read and whose file was not
  // confirmed, for which skip(path) is false.
  template <typename Skip>
  std::vector<std::int64_t> Unconfirmed(const Skip& skip) const {
    std::vector<std::int64_t> ids;
    for (const auto& [path, entry] : m_entries) {
      if (entry.stored.id != 0 && !entry.stored.deleted && !entry.confirmed && !skip(path)) {
        ids.push_back(entry.stored.id);
      }
    }
    for (const auto& [id, path] : m_liveDuplicates) {
      const auto found = m_entries.find(path);
      if ((found == m_entries.end() || !found->second.confirmed) && !skip(path)) ids.push_back(id);
    }
    return ids;
  }

 private:
  bool ReadRows(sqlite3* db, const std::string& sql, const std::vector<SQLite3Value>& values, const std::string& what);
  Entry& Store(const std::string& path, Entry* known, const std::string& checksum, std::int64_t size,
               std::int64_t modifiedNs);

  std::unordered_map<std::string, Entry> m_entries;
  // Live rows of a path that has an earlier row: only a whole-table read keeps them.
  std::vector<std::pair<std::int64_t, std::string>> m_liveDuplicates;
  std::size_t m_confirmed = 0;
  bool m_read = false;
};
