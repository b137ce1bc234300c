#include "storage/BoundStatement.h"

#include "base/Logger.h"
#include "storage/SqlStatement.h"

bool RunBoundStatements(sqlite3* db, const std::vector<BoundStatement>& statements) {
  for (const BoundStatement& bound : statements) {
    // Batches repeat a few texts many times: each is prepared once per connection.
    SqlStatement statement(db, bound.sql, bound.values);
    if (!statement.Run()) {
      // The values may carry friends' text; the statement's own text does not.
      Log("SQLITE: A batch statement failed: " + bound.sql + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
      return false;
    }
  }
  return true;
}
