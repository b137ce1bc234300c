#pragma once
// One use of a statement that is prepared once and shared by every thread:
// holds the statement's own mutex from binding to reset. The caller holds the
// Database lock around it.
#include <sqlite3.h>

#include <mutex>

#include "storage/SQLite3Access.h"

class SharedStatementUse {
 public:
  SharedStatementUse(sqlite3_stmt* statement, std::mutex& mutex) : m_guard(mutex), m_statement(statement) {}
  ~SharedStatementUse() {
    if (m_statement) {
      SQLite3Reset(m_statement);
      sqlite3_clear_bindings(m_statement);
    }
  }
  SharedStatementUse(const SharedStatementUse&) = delete;
  SharedStatementUse& operator=(const SharedStatementUse&) = delete;

  sqlite3_stmt* Get() const { return m_statement; }
  bool Bind(int index, const std::string& text) { return SQLite3BindStdString(m_statement, index, text) == SQLITE_OK; }
  bool Bind(int index, std::int64_t value) { return SQLite3BindInt(m_statement, index, value) == SQLITE_OK; }
  int Step() { return m_statement ? SQLite3Step(m_statement) : SQLITE_ERROR; }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                : std::string();
  }
  std::int64_t Int64(int column) const { return sqlite3_column_int64(m_statement, column); }

 private:
  std::lock_guard<std::mutex> m_guard;
  sqlite3_stmt* m_statement;
};
