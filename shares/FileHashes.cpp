/*
 * Creates and maintains the tables that keep a checksum, size and time for each local file path.
 * Functions that change rows come in two forms: one takes a Database, acquires the write lock and
 * calls the other, which works on a bare connection for callers that already hold it. Row changes
 * follow one pattern: read the affected rows to the end, then update, and only then pass anything
 * on. Table names are quoted into the SQL text, while paths and times are bound as values.
 */
#include "shares/FileHashes.h"

#include <utility>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "shares/PathRange.h"
#include "storage/Database.h"
#include "storage/DbWriteLock.h"
#include "storage/SqlStatement.h"

namespace {

// The condition of each selection over the table's columns, and the values it binds.
struct Selection {
  // Joined to other terms with AND, so a condition containing OR needs its own parentheses. Its
  // placeholders start at ?1 and match the order of values.
  std::string condition;
  std::vector<SQLite3Value> values;
};

Selection Select(FileRows rows, const std::string& path) {
  switch (rows) {
    case FileRows::kNotConfirmed:
      return {"updated=0", {}};
    case FileRows::kPath:
      return {"path=?1", {path}};
    case FileRows::kPathAndBelow:
      break;
    case FileRows::kNotConfirmedAtAndBelow: {
      PathCondition below = PathAndBelow("path", path, '/', 1);
      return {"updated=0 AND " + below.sql, std::move(below.values)};
    }
  }
  PathCondition below = PathAndBelow("path", path, '/', 1);
  return {std::move(below.sql), std::move(below.values)};
}

}  // namespace

std::string FormatHashTableSql(const std::string& table) { return "BEGIN;" + FormatHashTableDdl(table) + "COMMIT;"; }

// IF NOT EXISTS goes by name alone: a table that already exists keeps its columns, even if they
// differ from these. For the table FileHashes the indexes are IndexFileHashesHashSizeDeleted and
// IndexFileHashesPath.
std::string FormatHashTableDdl(const std::string& table) {
  const std::string name = SqlQuoteIdentifier(table);
  return "CREATE TABLE IF NOT EXISTS " + name +
         " (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
         " path TEXT,"
         " checksum TEXT,"
         " modifiedTime INTEGER,"
         " size INTEGER,"
         " deleted INTEGER DEFAULT 0,"
         " dateDeleted INTEGER DEFAULT 0,"
         " updated INTEGER DEFAULT 1);"
         "CREATE INDEX IF NOT EXISTS " + SqlQuoteIdentifier("Index" + table + "HashSizeDeleted") + " ON " + name +
         " (checksum, size, deleted);"
         "CREATE INDEX IF NOT EXISTS " + SqlQuoteIdentifier("Index" + table + "Path") + " ON " + name + " (path);";
}

// The positions follow kStoredHashColumns; 1 is the path, which the caller searched by and which
// is not read. Changing that column list means changing these numbers too.
StoredHash ReadStoredHash(const SqlStatement& select) {
  StoredHash hash;
  hash.id = select.Int64(0);
  hash.checksum = select.Text(2);
  hash.modifiedNs = select.Int64(3);
  hash.size = select.Int64(4);
  hash.deleted = select.Int64(5) != 0;
  hash.updated = select.Int64(6) != 0;
  return hash;
}

// The table does not enforce unique paths, so the lowest id decides between duplicates.
std::optional<StoredHash> FindStoredHash(sqlite3* db, const std::string& table, const std::string& path) {
  SqlStatement select(db, kStoredHashColumns + SqlQuoteIdentifier(table) + " WHERE path=?1 ORDER BY id LIMIT 1;",
                      {path});
  if (select.Step() != SQLITE_ROW) return std::nullopt;
  return ReadStoredHash(select);
}

int ConvertPathsToUtf8(Database& database, const std::string& table) {
  DbWriteLock lock(database);
  return ConvertPathsToUtf8(lock.Connection(), table);
}

int ConvertPathsToUtf8(sqlite3* db, const std::string& table) {
  const std::string name = SqlQuoteIdentifier(table);
  // Read everything first: changing rows under a running select may visit them twice.
  std::vector<std::pair<std::int64_t, std::string>> changes;
  {
    SqlStatement select(db, "SELECT id, path FROM " + name + ";");
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      // A NULL path has nothing to convert and stays NULL.
      if (select.IsNull(1)) continue;
      std::string stored = select.Text(1);
      std::string converted = AnsiToUtf8(stored);
      // Rows whose text comes back the same are neither written nor counted.
      if (converted != stored) changes.emplace_back(select.Int64(0), std::move(converted));
    }
    if (rc != SQLITE_DONE) {
      Log("DB: ConvertPathsToUtf8: reading " + table + " failed with return code " + IntToStdString(rc));
      return -1;
    }
  }
  int count = 0;
  for (const auto& [id, path] : changes) {
    if (SQLite3ExecBound(db, "UPDATE " + name + " SET path = ?1 WHERE id = ?2;", {path, id}) != SQLITE_OK) {
      Log("DB: ConvertPathsToUtf8: updating row " + Int64ToStdString(id) + " of " + table + " failed");
      // Rows updated before the failure are not restored here; that is left to the caller's
      // transaction.
      return -1;
    }
    ++count;
  }
  return count;
}

bool MarkFilesDeleted(Database& database, const std::string& table, FileRows rows, const std::string& path,
                      const ChangedHashCallback& changed) {
  DbWriteLock lock(database);
  // The time is taken once the lock is held, so waiting for it does not make the stamp too old.
  return MarkFilesDeleted(lock.Connection(), table, rows, path, changed, platform::GetEnv().UnixTime());
}

bool MarkFilesDeleted(sqlite3* db, const std::string& table, FileRows rows, const std::string& path,
                      const ChangedHashCallback& changed, std::int64_t now) {
  const std::string name = SqlQuoteIdentifier(table);
  const Selection selection = Select(rows, path);
  // deleted=0 keeps rows that were marked earlier out of both statements, so they keep their first
  // dateDeleted and are not reported again.
  const std::string where = std::string(" WHERE deleted=0 AND ") + selection.condition + ";";

  // Read first: the rows are handed on only once the update has marked them.
  std::vector<std::pair<std::string, std::int64_t>> hashes;
  {
    SqlStatement select(db, "SELECT checksum, size FROM " + name + where, selection.values);
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) hashes.emplace_back(select.Text(0), select.Int64(1));
    if (rc != SQLITE_DONE) {
      Log("DB: MarkFilesDeleted: reading " + table + " failed with return code " + IntToStdString(rc));
      return false;
    }
  }
  std::vector<SQLite3Value> updateValues = selection.values;
  updateValues.emplace_back(now);
  // The time takes the number after the selection's own values, so the same WHERE text serves both
  // statements. For kPath the path is ?1 and the stamp ?2; for kNotConfirmed, which binds nothing,
  // the stamp is ?1.
  const std::string stamp = "?" + UInt64ToStdString(updateValues.size());
  if (SQLite3ExecBound(db, "UPDATE " + name + " SET deleted=1, dateDeleted=" + stamp + where, updateValues) !=
      SQLITE_OK) {
    Log("DB: MarkFilesDeleted: marking rows of " + table + " failed");
    return false;
  }
  // Called once per row, so two files with equal content report the same key twice. In the
  // Database form this runs with the write lock still held.
  if (changed) {
    for (const auto& [checksum, size] : hashes) changed(HashSizeKey{checksum, size});
  }
  return true;
}
