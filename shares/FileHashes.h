#pragma once
// The two tables of local files with their content checksums: "FileHashes"
// (what the user shares) and "ToMeFileHashes" (the download folder). Both have
// one layout; rows are only ever marked deleted here, their owners purge them.
//
// Columns: id, path (UTF-8), checksum (32 hex digits), modifiedTime, size,
// deleted (0/1), dateDeleted (seconds since 1970), updated (cleared by a rescan
// that did not confirm the row).
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shares/HashSizeKey.h"
#include "storage/SQLite3Access.h"

class Database;
class SqlStatement;

// A row of a file-hash table as it was read.
struct StoredHash {
  std::int64_t id = 0;
  std::string checksum;
  std::int64_t modifiedNs = 0;
  std::int64_t size = 0;
  bool deleted = false;
  bool updated = true;
};
// The columns that ReadStoredHash reads, ahead of a table's name.
inline constexpr const char* kStoredHashColumns =
    "SELECT id, path, checksum, modifiedTime, size, deleted, updated FROM ";
StoredHash ReadStoredHash(const SqlStatement& select);
// The first row of the table for exactly this path, deleted or not.
std::optional<StoredHash> FindStoredHash(sqlite3* db, const std::string& table, const std::string& path);

// The creation script of a file-hash table with its two indexes,
// "Index<table>HashSizeDeleted" and "Index<table>Path", wrapped in BEGIN/COMMIT.
// Safe to run again on an existing table.
std::string FormatHashTableSql(const std::string& table);
// The same without BEGIN/COMMIT, to run inside the caller's transaction (an upgrade).
std::string FormatHashTableDdl(const std::string& table);

// Told the checksum and size of each row that is marked deleted, so that the
// local availability of that content is checked again.
using ChangedHashCallback = std::function<void(const HashSizeKey& changed)>;

// Re-encodes stored paths from the ANSI code page to UTF-8 (a schema upgrade
// of data written by an earlier release). Returns the number of rows
// changed, or -1 when reading or a row's update failed (the caller's
// transaction then rolls back). The Database form holds the exclusive lock
// for the whole run.
int ConvertPathsToUtf8(Database& database, const std::string& table);
int ConvertPathsToUtf8(sqlite3* db, const std::string& table);

// Which live rows MarkFilesDeleted marks.
enum class FileRows {
  kNotConfirmed,  // rows that the last scan did not confirm (updated=0); the path is not used
  kPath,          // the row of exactly this path
  kPathAndBelow,  // the path and every path below it (the path followed by "/")
  kNotConfirmedAtAndBelow,  // kNotConfirmed limited to kPathAndBelow's rows
};

// Marks the chosen live rows deleted, stamping dateDeleted with `now`, after
// handing each one's checksum and size to `changed`. Both statements see the
// same rows: the Database form holds the exclusive lock throughout and stamps
// the current time. False (with a log line) when a statement failed; no row
// is then marked.
bool MarkFilesDeleted(Database& database, const std::string& table, FileRows rows, const std::string& path,
                      const ChangedHashCallback& changed);
bool MarkFilesDeleted(sqlite3* db, const std::string& table, FileRows rows, const std::string& path,
                      const ChangedHashCallback& changed, std::int64_t now);
