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
#include <string>
#include <vector>

#include "storage/SQLite3Access.h"

class Database;

// The creation script of a file-hash table with its two indexes,
// "Index<table>HashSizeDeleted" and "Index<table>Path", wrapped in BEGIN/COMMIT.
// Safe to run again on an existing table.
std::string FormatHashTableSql(const std::string& table);

// Told the checksum and size of each row that is marked deleted, so that the
// local availability of that content is checked again.
using ChangedHashCallback = std::function<void(const std::string& checksum, std::int64_t size)>;

// Re-encodes stored paths from the ANSI code page to UTF-8 (a schema upgrade
// of data written by an earlier release). Returns the number of rows changed.
// The Database form holds the exclusive lock for the whole run.
int ConvertPathsToUtf8(Database& database, const std::string& table);
int ConvertPathsToUtf8(sqlite3* db, const std::string& table);

// Marks the live rows matching `condition` deleted, stamping dateDeleted with
// `now`, after handing each one's checksum and size to `changed`. The
// condition is constant SQL over the table's columns, never outside text; the
// values it needs (paths) are bound as its parameters ?1..?n. Both statements
// see the same rows: the Database form holds the exclusive lock throughout
// and stamps the current time.
void MarkFilesDeleted(Database& database, const std::string& table, const std::string& condition,
                      const std::vector<SQLite3Value>& values, const ChangedHashCallback& changed);
void MarkFilesDeleted(sqlite3* db, const std::string& table, const std::string& condition,
                      const std::vector<SQLite3Value>& values, const ChangedHashCallback& changed,
                      std::int64_t now);
