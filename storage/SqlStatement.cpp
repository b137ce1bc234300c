/*
 * Borrows a statement from the thread's cache when db is that thread's connection, and otherwise
 * prepares a private one. The destructor gives it back or finalises it, depending on where it came
 * from and whether that cache still exists.
 */
#include "storage/SqlStatement.h"

#include "storage/StatementCache.h"

SqlStatement::SqlStatement(sqlite3* db, const std::string& text, const std::vector<SQLite3Value>& values) {
  if (StatementCache* cache = ThreadConnection::CacheFor(db)) {
    bool failed = false;
    m_statement = cache->Acquire(text, &failed);
    // A text that failed to prepare is not tried again. Null without failure means busy or full,
    // and falls through to a private statement.
    if (failed) return;
    m_cached = m_statement != nullptr;
    m_generation = ThreadConnection::Current().generation;
  }
  if (!m_statement && SQLite3Prepare(db, text, &m_statement) != SQLITE_OK) {
    if (m_statement) sqlite3_finalize(m_statement);
    m_statement = nullptr;
    return;
  }
  if (!values.empty()) m_bound = SQLite3BindValues(m_statement, values) == SQLITE_OK;
}

SqlStatement::~SqlStatement() {
  if (!m_statement) return;
  ThreadConnection& connection = ThreadConnection::Current();
  // A statement taken at generation 2 must not go to the cache of generation 3, which does not
  // know it.
  if (m_cached && connection.generation == m_generation && connection.statements) {
    connection.statements->Release(m_statement);
  } else {
    // Prepared for this use, or its connection was closed (and left to this use) meanwhile.
    SQLite3Finalize(m_statement);
  }
}

int SqlStatement::Step() {
  if (!Ok()) return SQLITE_ERROR;
  return SQLite3Step(m_statement);
}

bool SqlStatement::Run() {
  int rc = Step();
  while (rc == SQLITE_ROW) rc = Step();
  return rc == SQLITE_DONE;
}

bool SqlStatement::Rebind(const std::vector<SQLite3Value>& values) {
  if (!m_statement) return false;
  // SQLite refuses to bind to a statement that is in the middle of its rows, so the reset comes
  // first.
  sqlite3_reset(m_statement);
  sqlite3_clear_bindings(m_statement);
  m_bound = SQLite3BindValues(m_statement, values) == SQLITE_OK;
  return m_bound;
}

std::string SqlStatement::Text(int column) const {
  // The text is fetched before its length because the fetch may convert the value; the length
  // keeps embedded NULs.
  const unsigned char* text = sqlite3_column_text(m_statement, column);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
}
