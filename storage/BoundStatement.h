#pragma once
// A statement kept for later together with the values it binds, so that a
// batch collected now and run later never carries values inside SQL text.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "storage/SQLite3Access.h"

struct BoundStatement {
  std::string sql;
  std::vector<SQLite3Value> values;
};

// Runs each statement in order on db; stops at the first failure and returns
// false (the caller's transaction then rolls back).
bool RunBoundStatements(sqlite3* db, const std::vector<BoundStatement>& statements);
