#pragma once
// The statements one connection has prepared, kept by their SQL text until
// the connection closes, so a statement that runs often is parsed once per
// connection. Only the thread that owns the connection uses its cache.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class StatementCache {
 public:
  // Dynamic SQL (table names built from paths) must not grow the cache for ever.
  static constexpr std::size_t kMaxStatements = 256;

  explicit StatementCache(sqlite3* db) : m_db(db) {}
  // Finalises every statement that is not in use; runs before the connection
  // closes. A statement in use is finalised by its user (SqlStatement), and
  // the connection closes with the last of them.
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The cached statement for text, prepared on first use; null when it is in
  // use already (a nested use of the same text), when the cache is full or
  // when preparing failed (*failed then tells which).
  sqlite3_stmt* Acquire(const std::string& text, bool* failed);
  // Reset, bindings cleared, free for the next use.
  void Release(sqlite3_stmt* statement);

  sqlite3* Connection() const { return m_db; }
  std::size_t Size() const { return m_entries.size(); }

 private:
  struct Entry {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };

  sqlite3* m_db;
  std::unordered_map<std::string, Entry> m_entries;
  std::unordered_map<sqlite3_stmt*, Entry*> m_byStatement;
};

// This thread's connection to the user's database, the file it is on and its
// statements. Closed when the thread ends or moves to another file.
struct ThreadConnection {
  sqlite3* db = nullptr;
  std::string path;
  std::unique_ptr<StatementCache> statements;
  // Counts the closes, so that a statement taken from the cache before one
  // knows that its cache is gone.
  std::uint64_t generation = 0;

  ~ThreadConnection() { Reset(); }
  // Finalises the cached statements, then closes the connection.
  void Reset();
  void Adopt(sqlite3* connection, const std::string& filePath);

  static ThreadConnection& Current();
  // The statement cache of db when db is this thread's connection; else null.
  static StatementCache* CacheFor(sqlite3* db);
};
