#pragma once
// One use of a statement. On this thread's own connection the statement
// comes from the connection's cache (prepared once, reset after the use);
// on any other connection it is prepared for this use and finalised with it.
// Values are only ever bound, never spliced into the text.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "storage/SQLite3Access.h"

class SqlStatement {
 public:
  SqlStatement(sqlite3* db, const std::string& text, const std::vector<SQLite3Value>& values = {});
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // False when preparing or binding failed.
  bool Ok() const { return m_statement != nullptr && m_bound; }
  // SQLITE_ROW, SQLITE_DONE or an error code (1 when not prepared).
  int Step();
  // Runs to the end, ignoring rows; true when it completed.
  bool Run();
  // For running it again with other values (a batch of rows): reset, the
  // earlier values cleared, these bound. False when binding failed.
  bool Rebind(const std::vector<SQLite3Value>& values);

  std::int64_t Int64(int column) const { return sqlite3_column_int64(m_statement, column); }
  int Int(int column) const { return sqlite3_column_int(m_statement, column); }
  std::string Text(int column) const;
  bool IsNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* m_statement = nullptr;
  bool m_cached = false;          // it belongs to this thread's statement cache...
  std::uint64_t m_generation = 0;  // ...of this generation of the connection
  bool m_bound = true;
};
