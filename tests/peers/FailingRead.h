#pragma once
// Makes one read of the user database on this thread fail half-way, as a
// read fails whose database stayed busy past its wait: the first statement
// whose text, values filled in, contains the needle is interrupted while it
// runs. Later statements run as usual; the object's end removes the hook.
#include <sqlite3.h>

#include <string>

#include "storage/Database.h"
#include "storage/DbReadLock.h"

class FailingRead {
 public:
  FailingRead(Database& database, std::string needle) : m_needle(std::move(needle)) {
    DbReadLock lock(database);
    m_db = lock.Connection();
    if (m_db) sqlite3_progress_handler(m_db, 1, &FailingRead::Check, this);
  }
  ~FailingRead() {
    if (m_db) sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
  }
  FailingRead(const FailingRead&) = delete;
  FailingRead& operator=(const FailingRead&) = delete;

  bool Failed() const { return m_failed; }

 private:
  static int Check(void* context) {
    auto* self = static_cast<FailingRead*>(context);
    if (self->m_failed) return 0;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(self->m_db, nullptr); statement;
         statement = sqlite3_next_stmt(self->m_db, statement)) {
      if (!sqlite3_stmt_busy(statement)) continue;
      char* text = sqlite3_expanded_sql(statement);
      const bool match = text && std::string(text).find(self->m_needle) != std::string::npos;
      sqlite3_free(text);
      if (match) {
        self->m_failed = true;
        return 1;
      }
    }
    return 0;
  }

  std::string m_needle;
  sqlite3* m_db = nullptr;
  bool m_failed = false;
};
