/*
 * Runs the conditions that PathAndBelow builds against a real SQLite table and checks the rows
 * they select as well as the query plan, so a condition that finds the right rows by scanning the
 * table still fails. PathTable puts the condition's SQL into a statement and binds its values.
 * LiesBelow is then held to the same expected rows.
 */
#include "shares/PathRange.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

// An indexed table of paths on an in-memory database.
class PathTable {
 public:
  explicit PathTable(const std::vector<std::string>& paths) {
    sqlite3_open(":memory:", &m_db);
    EXPECT_EQ(SQLite3Exec(m_db, "CREATE TABLE t (id INTEGER PRIMARY KEY, path TEXT); CREATE INDEX ti ON t (path);"),
              SQLITE_OK);
    for (const std::string& path : paths) {
      EXPECT_EQ(SQLite3ExecBound(m_db, "INSERT INTO t (path) VALUES (?1);", {path}), SQLITE_OK);
    }
  }
  // sqlite3_close refuses while a statement is open, so Column finalizes each one before it
  // returns.
  ~PathTable() { sqlite3_close(m_db); }

  std::vector<std::string> Select(const PathCondition& condition) const {
    // SQLite compares text by bytes unless told otherwise, which gives the order the expected
    // lists are written in.
    return Column("SELECT path FROM t WHERE " + condition.sql + " ORDER BY path;", condition.values, 0);
  }
  std::vector<std::string> Plan(const PathCondition& condition) const {
    // Column 3 of a query plan row is its readable detail. Selecting only id lets the index answer
    // alone, since an integer primary key is the rowid that every index entry carries.
    return Column("EXPLAIN QUERY PLAN SELECT id FROM t WHERE " + condition.sql + ";", condition.values, 3);
  }

 private:
  std::vector<std::string> Column(const std::string& sql, const std::vector<SQLite3Value>& values, int column) const {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    EXPECT_EQ(SQLite3BindValues(statement, values), SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite's text pointer is good only until the next step or finalize, so the row is copied
      // at once.
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    }
    sqlite3_finalize(statement);
    return rows;
  }

  sqlite3* m_db = nullptr;
};

struct RangeCase {
  const char* what;
  std::string path;
  char separator;
  std::vector<std::string> expected;  // in byte order
};

// Neighbours that a prefix pattern would catch: a longer sibling name, names
// that sort just before and just after the separator, LIKE's wildcards, and
// letter case.
TEST(PathRange, AFolderAndExactlyWhatLiesBelowIt) {
  // In byte order "!" and "." come before "/", and "0" right after it, so "/data/A!" and
  // "/data/A.txt" sort between "/data/A" and "/data/A/x". One unbroken range from the folder to
  // its last child would wrongly take them in. "[" and "]" surround the backslash in the same way.
  PathTable table({"/data/A", "/data/A/x", "/data/A/x/y", "/data/AB", "/data/AB/x", "/data/A!", "/data/A.txt",
                   "/data/A0", "/data/A_/x", "/data/AxB", "/data/A%", "/data/A%/z", "/data/a/x", "/dat",
                   "Music", "Music\\a.mp3", "Music\\sub\\b.mp3", "MusicBox\\a.mp3", "Music]x", "Music[x"});
  const RangeCase cases[] = {
      {"a folder, its children and grandchildren", "/data/A", '/', {"/data/A", "/data/A/x", "/data/A/x/y"}},
      {"a longer sibling is its own folder", "/data/AB", '/', {"/data/AB", "/data/AB/x"}},
      {"\"_\" is a character, not any character", "/data/A_", '/', {"/data/A_/x"}},
      {"\"%\" is a character, not any text", "/data/A%", '/', {"/data/A%", "/data/A%/z"}},
      {"letter case counts", "/data/a", '/', {"/data/a/x"}},
      {"a file has nothing below it", "/data/A.txt", '/', {"/data/A.txt"}},
      {"the root holds every absolute path", "/", '/',
       {"/dat", "/data/A", "/data/A!", "/data/A%", "/data/A%/z", "/data/A.txt", "/data/A/x", "/data/A/x/y",
        "/data/A0", "/data/AB", "/data/AB/x", "/data/A_/x", "/data/AxB", "/data/a/x"}},
      {"table paths below a share name", "Music", '\\', {"Music", "Music\\a.mp3", "Music\\sub\\b.mp3"}},
      {"nothing there", "/nowhere", '/', {}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PathCondition condition = PathAndBelow("path", c.path, c.separator, 1);
    EXPECT_EQ(table.Select(condition), c.expected);
    for (const std::string& step : table.Plan(condition)) {
      EXPECT_NE(step.find("USING COVERING INDEX ti"), std::string::npos) << step;
    }
    for (const std::string& path : c.expected) {
      // The condition includes the folder itself, but a folder does not lie below itself, so
      // LiesBelow must be false for that one row.
      EXPECT_EQ(LiesBelow(path, c.path, c.separator), path != c.path) << path;
    }
  }
}

TEST(PathRange, ParametersStartWhereTheCallerSays) {
  PathTable table({"/a", "/a/b", "/c"});
  PathCondition condition = PathAndBelow("path", "/a", '/', 2);
  // The added clause uses ?1, which is why the range was numbered from 2; its value goes to the
  // front so that positions and numbers still agree. The range alone would give "/a" and "/a/b",
  // and the clause leaves "/a/b".
  condition.sql = "path!=?1 AND " + condition.sql;
  condition.values.insert(condition.values.begin(), std::string("/a"));
  EXPECT_EQ(table.Select(condition), std::vector<std::string>{"/a/b"});
}

}  // namespace
