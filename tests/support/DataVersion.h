#pragma once
// A connection's view of the file's data_version: it moves with every commit
// another connection made that changed the file, and stays where nothing was
// written.
#include <sqlite3.h>

#include <cstdint>

inline std::int64_t DataVersion(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA data_version;", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    version = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return version;
}
