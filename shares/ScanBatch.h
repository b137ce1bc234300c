#pragma once
// The writes of one scan, collected while the disk is read and run later in
// one transaction: statements with their values, never values spliced into
// text. A folder met for the first time has no row id until its insert runs,
// so a value may name "the id that an earlier insert of this batch gets";
// nothing is written before the whole scan is known, and a scan that stops
// or fails writes nothing at all.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/SQLite3Access.h"

// A row: one that exists (its id; 0 stands for the share's own folder), or
// the one an insert of a batch makes.
struct ScanRowRef {
  std::int64_t id = 0;
  int insert = -1;  // index of that insert among the batch's statements
  bool Pending() const { return insert >= 0; }
};

class ScanBatch {
 public:
  using RowRef = ScanRowRef;

  // Adds a statement whose value number `rowValue` (0-based; -1 for none)
  // is the id of `row`, known now or once its insert has run.
  void Add(const std::string& sql, std::vector<SQLite3Value> values, int rowValue = -1, RowRef row = {});
  // The same for an insert; the result names the row it makes.
  RowRef AddInsert(const std::string& sql, std::vector<SQLite3Value> values, int rowValue = -1, RowRef row = {});

  // Runs the statements in order on db; false (logged) at the first failure,
  // which the caller's transaction then rolls back.
  bool Run(sqlite3* db);
  // After Run: the id of the row.
  std::int64_t IdOf(const RowRef& row) const;

  std::size_t Size() const { return m_statements.size(); }

 private:
  struct Statement {
    std::size_t text;
    std::vector<SQLite3Value> values;
    int rowValue;
    RowRef row;
    bool insert;
  };
  std::size_t TextIndex(const std::string& sql);
  int Append(const std::string& sql, std::vector<SQLite3Value> values, int rowValue, RowRef row, bool insert);

  // A scan repeats a handful of texts for every entry: each is kept once.
  std::vector<std::string> m_texts;
  std::unordered_map<std::string, std::size_t> m_textIndex;
  std::vector<Statement> m_statements;
  std::vector<std::int64_t> m_insertedIds;  // by statement index, after Run
};
