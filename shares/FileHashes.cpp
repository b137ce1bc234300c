#include "shares/FileHashes.h"

#include <ctime>
#include <utility>

#include "base/Logger.h"
#include "base/Text.h"
#include "storage/Database.h"

namespace {

// Holds the Database lock exclusively; Unlock runs even when Lock yielded no connection.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(Database& database) : m_database(database), m_db(database.Lock(false)) {}
  ~ExclusiveHold() { m_database.Unlock(false); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  sqlite3* connection() const { return m_db; }

 private:
  Database& m_database;
  sqlite3* m_db;
};

class Statement {
 public:
  Statement(sqlite3* db, const std::string& text) { m_rc = SQLite3Prepare(db, text, &m_statement); }
  ~Statement() {
    if (m_statement) SQLite3Finalize(m_statement);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return m_rc == SQLITE_OK && m_statement; }
  sqlite3_stmt* get() const { return m_statement; }

 private:
  sqlite3_stmt* m_statement = nullptr;
  int m_rc = SQLITE_OK;
};

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

}  // namespace

std::string FormatHashTableSql(const std::string& table) {
  const std::string name = SqlQuoteIdentifier(table);
  return "BEGIN;"
         "CREATE TABLE IF NOT EXISTS " + name +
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
         "CREATE INDEX IF NOT EXISTS " + SqlQuoteIdentifier("Index" + table + "Path") + " ON " + name + " (path);"
         "COMMIT;";
}

int ConvertPathsToUtf8(Database& database, const std::string& table) {
  ExclusiveHold hold(database);
  return ConvertPathsToUtf8(hold.connection(), table);
}

int ConvertPathsToUtf8(sqlite3* db, const std::string& table) {
  const std::string name = SqlQuoteIdentifier(table);
  Statement select(db, "SELECT id, path FROM " + name + ";");
  Statement update(db, "UPDATE " + name + " SET path = ?1 WHERE id = ?2;");
  if (!select.ok() || !update.ok()) return 0;

  // Read everything first: changing rows under a running select may visit them twice.
  std::vector<std::pair<std::int64_t, std::string>> changes;
  int rc;
  while ((rc = SQLite3Step(select.get())) == SQLITE_ROW) {
    if (sqlite3_column_type(select.get(), 1) == SQLITE_NULL) continue;
    std::string stored = ColumnText(select.get(), 1);
    std::string converted = AnsiToUtf8(stored);
    if (converted != stored) changes.emplace_back(sqlite3_column_int64(select.get(), 0), std::move(converted));
  }
  if (rc != SQLITE_DONE) Log("DB: ConvertPathsToUtf8: reading " + table + " failed with return code " + IntToStdString(rc));

  int count = 0;
  for (const auto& [id, path] : changes) {
    SQLite3BindStdString(update.get(), 1, path);
    SQLite3BindInt(update.get(), 2, id);
    rc = SQLite3Step(update.get());
    SQLite3Reset(update.get());
    if (rc == SQLITE_DONE) {
      ++count;
    } else {
      Log("DB: ConvertPathsToUtf8: updating row " + Int64ToStdString(id) + " of " + table +
          " failed with return code " + IntToStdString(rc));
    }
  }
  return count;
}

void MarkFilesDeleted(Database& database, const std::string& table, const std::string& condition,
                      const std::vector<SQLite3Value>& values, const ChangedHashCallback& changed) {
  ExclusiveHold hold(database);
  MarkFilesDeleted(hold.connection(), table, condition, values, changed, static_cast<std::int64_t>(std::time(nullptr)));
}

void MarkFilesDeleted(sqlite3* db, const std::string& table, const std::string& condition,
                      const std::vector<SQLite3Value>& values, const ChangedHashCallback& changed,
                      std::int64_t now) {
  const std::string name = SqlQuoteIdentifier(table);
  const std::string where = " WHERE deleted=0 AND (" + condition + ");";
  std::vector<SQLite3Value> updateValues = values;
  updateValues.emplace_back(now);
  Statement select(db, "SELECT checksum, size FROM " + name + where);
  Statement update(db, "UPDATE " + name + " SET deleted=1, dateDeleted=?" + UInt64ToStdString(updateValues.size()) +
                           where);
  if (!select.ok() || !update.ok()) return;
  // Both statements must take exactly the given values in the same places (numbered
  // parameters), or rows would be handed on but not marked, or marked by wrong values.
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(select.get())) != values.size() ||
      static_cast<std::size_t>(sqlite3_bind_parameter_count(update.get())) != updateValues.size()) {
    Log("DB: MarkFilesDeleted: the condition on " + table + " does not take its " +
        UInt64ToStdString(values.size()) + " values as ?1..?n; nothing marked");
    return;
  }

  if (SQLite3BindValues(select.get(), values) == SQLITE_OK) {
    int rc;
    while ((rc = SQLite3Step(select.get())) == SQLITE_ROW) {
      if (changed) changed(ColumnText(select.get(), 0), sqlite3_column_int64(select.get(), 1));
    }
    if (rc != SQLITE_DONE) {
      Log("DB: MarkFilesDeleted: reading " + table + " failed with return code " + IntToStdString(rc));
    }
  }

  if (SQLite3BindValues(update.get(), updateValues) != SQLITE_OK) return;
  int rc = SQLite3Step(update.get());
  if (rc != SQLITE_DONE) {
    Log("DB: MarkFilesDeleted: marking rows of " + table + " failed with return code " + IntToStdString(rc));
  }
}
