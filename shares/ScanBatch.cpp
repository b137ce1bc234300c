/*
 * Queues SQL statements and later runs them in order, filling in row ids that exist only once
 * earlier inserts have run. AddInsert returns a reference holding the insert's position in the
 * queue; Run stores each new id under that position, and IdOf looks it up.
 */
#include "shares/ScanBatch.h"

#include "base/Logger.h"
#include "storage/SqlStatement.h"

std::size_t ScanBatch::TextIndex(const std::string& sql) {
  auto found = m_textIndex.find(sql);
  if (found != m_textIndex.end()) return found->second;
  // Statements keep an index rather than a pointer, so growth of the vector does not invalidate
  // them.
  m_texts.push_back(sql);
  m_textIndex.emplace(sql, m_texts.size() - 1);
  return m_texts.size() - 1;
}

int ScanBatch::Append(const std::string& sql, std::vector<SQLite3Value> values, int rowValue, RowRef row,
                      bool insert) {
  m_statements.push_back({TextIndex(sql), std::move(values), rowValue, row, insert});
  return static_cast<int>(m_statements.size() - 1);
}

void ScanBatch::Add(const std::string& sql, std::vector<SQLite3Value> values, int rowValue, RowRef row) {
  Append(sql, std::move(values), rowValue, row, false);
}

ScanBatch::RowRef ScanBatch::AddInsert(const std::string& sql, std::vector<SQLite3Value> values, int rowValue,
                                       RowRef row) {
  return RowRef{0, Append(sql, std::move(values), rowValue, row, true)};
}

std::int64_t ScanBatch::IdOf(const RowRef& row) const {
  if (!row.Pending()) return row.id;
  const auto index = static_cast<std::size_t>(row.insert);
  // Before Run, or for an insert not yet reached, the answer is 0.
  return index < m_insertedIds.size() ? m_insertedIds[index] : 0;
}

bool ScanBatch::Run(sqlite3* db) {
  m_insertedIds.assign(m_statements.size(), 0);
  for (std::size_t i = 0; i < m_statements.size(); ++i) {
    Statement& statement = m_statements[i];
    if (statement.rowValue >= 0) {
      const std::int64_t id = IdOf(statement.row);
      if (statement.row.Pending() && id <= 0) {
        Log("SHARES: A scan statement refers to a row that was not made");
        return false;
      }
      // If insert 0 made row 42, a later statement with rowValue 2 that refers to it gets 42 as
      // its third value.
      statement.values.at(static_cast<std::size_t>(statement.rowValue)) = id;
    }
    SqlStatement run(db, m_texts[statement.text], statement.values);
    if (!run.Run()) {
      Log("SHARES: A scan statement failed: " + m_texts[statement.text] + ": " +
          (db ? sqlite3_errmsg(db) : "no connection"));
      return false;
    }
    // Read at once, since the next insert on this connection replaces it.
    if (statement.insert) m_insertedIds[i] = sqlite3_last_insert_rowid(db);
  }
  return true;
}
