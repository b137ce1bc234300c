#include "storage/BoundStatement.h"

bool RunBoundStatements(sqlite3* db, const std::vector<BoundStatement>& statements) {
  for (const BoundStatement& statement : statements) {
    if (SQLite3ExecBound(db, statement.sql, statement.values) != SQLITE_OK) return false;
  }
  return true;
}
