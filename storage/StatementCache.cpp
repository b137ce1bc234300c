/*
 * Keeps prepared statements by SQL text and lends each to one user at a time, with the inUse flag
 * as the only claim. The per-thread connection owns the cache and replaces it whenever the
 * connection changes.
 */
#include "storage/StatementCache.h"

#include "base/Logger.h"

StatementCache::~StatementCache() {
  for (auto& [text, entry] : m_entries) {
    if (!entry.inUse) sqlite3_finalize(entry.statement);
  }
}

sqlite3_stmt* StatementCache::Acquire(const std::string& text, bool* failed) {
  *failed = false;
  auto found = m_entries.find(text);
  if (found != m_entries.end()) {
    if (found->second.inUse) return nullptr;
    found->second.inUse = true;
    return found->second.statement;
  }
  if (m_entries.size() >= kMaxStatements) return nullptr;
  sqlite3_stmt* statement = nullptr;
  // The length counts the terminating NUL, which spares SQLite a copy of the text.
  const int rc = sqlite3_prepare_v3(m_db, text.c_str(), static_cast<int>(text.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                    &statement, nullptr);
  if (rc != SQLITE_OK || !statement) {
    Log("SQLITE: " + text + " failed with return code " + std::to_string(rc) + ": " + sqlite3_errmsg(m_db) + ".");
    sqlite3_finalize(statement);
    *failed = true;
    return nullptr;
  }
  Entry& entry = m_entries[text];
  entry.statement = statement;
  entry.inUse = true;
  // Elements of an unordered_map keep their address through a rehash, so this pointer stays valid
  // as the cache grows.
  m_byStatement[statement] = &entry;
  return statement;
}

void StatementCache::Release(sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  // Cleared so that the next user cannot run with leftover values.
  sqlite3_clear_bindings(statement);
  auto found = m_byStatement.find(statement);
  if (found != m_byStatement.end()) found->second->inUse = false;
}

namespace {
thread_local ThreadConnection t_connection;
}

ThreadConnection& ThreadConnection::Current() { return t_connection; }

StatementCache* ThreadConnection::CacheFor(sqlite3* db) {
  ThreadConnection& current = t_connection;
  return db && current.db == db ? current.statements.get() : nullptr;
}

void ThreadConnection::Reset() {
  if (statements) ++generation;
  statements.reset();
  // With close_v2 the connection lingers until statements still in use are finalised;
  // sqlite3_close would refuse to close it.
  if (db) sqlite3_close_v2(db);
  db = nullptr;
  path.clear();
}

void ThreadConnection::Adopt(sqlite3* connection, const std::string& filePath) {
  // Adopting the connection already held keeps its cache and updates only the path.
  if (connection != db) Reset();
  db = connection;
  path = connection ? filePath : std::string();
  if (db && !statements) statements = std::make_unique<StatementCache>(db);
}
