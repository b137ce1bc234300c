/*
 * Checks the file hash tables on real SQLite databases: their schema, the conversion of stored
 * paths to UTF-8 and the marking of rows as deleted. Most tests insert rows through Connection,
 * call the function and read the table back; the last one goes through the Database overloads.
 * Marking has two results that must agree, the changed rows and the keys given to the callback, so
 * the tests collect both.
 */
#include "shares/FileHashes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

// A plain connection on a fresh file; the Database forms have their own test below.
class Connection {
 public:
  // EXPECT and not ASSERT, which gtest does not allow in a constructor.
  Connection() {
    sqlite3_open(m_dir.File("t.db").c_str(), &m_db);
    EXPECT_EQ(SQLite3Exec(m_db, FormatHashTableSql("FileHashes")), SQLITE_OK);
  }
  // Runs before m_dir is destroyed, so the database is closed while its file still exists.
  ~Connection() { sqlite3_close(m_db); }
  sqlite3* get() const { return m_db; }

  // The defaults make a confirmed, live row; updated 0 makes one that kNotConfirmed selects.
  // Values are bound, not pasted into the SQL, so quotes and bytes that are not UTF-8 go in as
  // given.
  void Insert(const std::string& path, const std::string& checksum, std::int64_t size, int updated = 1,
              int deleted = 0, std::int64_t dateDeleted = 0) {
    ASSERT_EQ(SQLite3ExecBound(m_db,
                               "INSERT INTO FileHashes (path, checksum, modifiedTime, size, updated, deleted, "
                               "dateDeleted) VALUES (?1, ?2, 5, ?3, ?4, ?5, ?6);",
                               {path, checksum, size, std::int64_t{updated}, std::int64_t{deleted}, dateDeleted}),
              SQLITE_OK);
  }
  // path -> (deleted, dateDeleted)
  std::map<std::string, std::pair<int, std::int64_t>> Rows() const {
    // The map sorts by path whatever order SQLite returns, and the expected lists of the tests
    // rely on that.
    std::map<std::string, std::pair<int, std::int64_t>> rows;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(m_db, "SELECT path, deleted, dateDeleted FROM FileHashes;", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      rows[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = {sqlite3_column_int(s, 1),
                                                                       sqlite3_column_int64(s, 2)};
    }
    sqlite3_finalize(s);
    return rows;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& [path, state] : Rows()) paths.push_back(path);
    return paths;
  }

 private:
  TempDir m_dir;
  sqlite3* m_db = nullptr;
};

// Gives each value as text, whatever its type, and SQL NULL as the word NULL, so that a column
// without a default can be compared too.
std::vector<std::vector<std::string>> Pragma(sqlite3* db, const std::string& pragma) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, pragma.c_str(), -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      const unsigned char* text = sqlite3_column_text(s, i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  return rows;
}

// Connection has made FileHashes, so only the second table is made here. The last check works
// because SQLite creates sqlite_sequence along with the first AUTOINCREMENT table.
TEST(FileHashes, SchemaOfBothTables) {
  Connection c;
  // Running the script again (every open does) must leave the table alone.
  ASSERT_EQ(SQLite3Exec(c.get(), FormatHashTableSql("ToMeFileHashes")), SQLITE_OK);
  ASSERT_EQ(SQLite3Exec(c.get(), FormatHashTableSql("ToMeFileHashes")), SQLITE_OK);
  for (const std::string table : {"FileHashes", "ToMeFileHashes"}) {
    // name, type, notnull, default, pk
    const std::vector<std::vector<std::string>> expected = {
        {"id", "INTEGER", "1", "NULL", "1"},        {"path", "TEXT", "0", "NULL", "0"},
        {"checksum", "TEXT", "0", "NULL", "0"},     {"modifiedTime", "INTEGER", "0", "NULL", "0"},
        {"size", "INTEGER", "0", "NULL", "0"},      {"deleted", "INTEGER", "0", "0", "0"},
        {"dateDeleted", "INTEGER", "0", "0", "0"},  {"updated", "INTEGER", "0", "1", "0"},
    };
    std::vector<std::vector<std::string>> columns;
    for (auto row : Pragma(c.get(), "PRAGMA table_info(" + table + ");")) {
      // Drops the leading column number, which leaves the five fields listed above.
      columns.push_back({row.begin() + 1, row.end()});
    }
    EXPECT_EQ(columns, expected) << table;

    std::map<std::string, std::vector<std::string>> indexes;
    for (const auto& index : Pragma(c.get(), "PRAGMA index_list(" + table + ");")) {
      if (index[3] != "c") continue;  // only the indexes made by CREATE INDEX
      // index_info lists the columns in index order, and their order is compared too: an index on
      // size first would fail.
      for (const auto& column : Pragma(c.get(), "PRAGMA index_info(\"" + index[1] + "\");")) {
        indexes[index[1]].push_back(column[2]);
      }
    }
    const std::map<std::string, std::vector<std::string>> expectedIndexes = {
        {"Index" + table + "HashSizeDeleted", {"checksum", "size", "deleted"}},
        {"Index" + table + "Path", {"path"}},
    };
    EXPECT_EQ(indexes, expectedIndexes) << table;
  }
  // AUTOINCREMENT: ids are never reused after the newest row goes.
  EXPECT_EQ(Pragma(c.get(), "SELECT name FROM sqlite_master WHERE name='sqlite_sequence';").size(), 1u);
}

// The result is the number of rows changed, so plain.txt is not counted in either call. Bytes that
// are not UTF-8 are read as Windows-1252: e9 becomes c3 a9, and 80 becomes the euro sign, e2 82
// ac, where Latin-1 would have a control character.
TEST(FileHashes, ConvertPathsToUtf8) {
  Connection c;
  c.Insert("/home/u/plain.txt", "a", 1);
  EXPECT_EQ(ConvertPathsToUtf8(c.get(), "FileHashes"), 0);  // ASCII stays as it is
  c.Insert("/home/u/caf\xe9.txt", "b", 2);
  c.Insert("/home/u/\x80uro.txt", "c", 3);
  EXPECT_EQ(ConvertPathsToUtf8(c.get(), "FileHashes"), 2);
  EXPECT_EQ(c.Paths(), (std::vector<std::string>{"/home/u/caf\xc3\xa9.txt", "/home/u/plain.txt",
                                                  "/home/u/\xe2\x82\xac" "uro.txt"}));
}

struct MarkCase {
  const char* what;
  // Which rows to mark; path stays empty for kNotConfirmed, which goes by the updated column.
  FileRows rows;
  std::string path;
  std::vector<std::string> newlyDeleted;  // sorted by path
};

TEST(FileHashes, MarkFilesDeleted) {
  const MarkCase cases[] = {
      {"unconfirmed rows", FileRows::kNotConfirmed, "", {"/s/a/old", "/s/b"}},
      {"a path and everything below it", FileRows::kPathAndBelow, "/s/a", {"/s/a", "/s/a/new", "/s/a/old"}},
      {"one path", FileRows::kPath, "/s/a", {"/s/a"}},
      {"a quote in a path is only data", FileRows::kPath, "/s/it's' OR 1=1 --", {"/s/it's' OR 1=1 --"}},
      {"wildcards in a path are only data", FileRows::kPathAndBelow, "/s/%", {}},
      {"no match", FileRows::kPathAndBelow, "/nowhere", {}},
  };
  for (const MarkCase& m : cases) {
    // A new database for each case, so marks do not carry over to the next.
    Connection c;
    c.Insert("/s/a", "h1", 10);
    c.Insert("/s/a/old", "h2", 20, 0);
    c.Insert("/s/a/new", "h3", 30);
    // Begins with /s/a but does not lie below it, so a plain prefix comparison would wrongly mark
    // it.
    c.Insert("/s/ab", "h4", 40);
    c.Insert("/s/b", "h5", 50, 0);
    c.Insert("/s/it's' OR 1=1 --", "h6", 60);
    c.Insert("/s/gone", "h7", 70, 0, 1, 111);  // deleted earlier: keeps its date, is not handed on

    std::vector<std::pair<std::string, std::int64_t>> handed;
    // The last argument is the time of deletion, read back below as dateDeleted.
    EXPECT_TRUE(MarkFilesDeleted(c.get(), "FileHashes", m.rows, m.path,
                                 [&](const HashSizeKey& key) { handed.emplace_back(key.checksum, key.size); },
                                 1000))
        << m.what;
    std::vector<std::string> deleted;
    for (const auto& [path, state] : c.Rows()) {
      // This row is unconfirmed as well, so the first case would change its date if rows already
      // deleted were not left out.
      if (path == "/s/gone") {
        EXPECT_EQ(state, std::make_pair(1, std::int64_t{111})) << m.what;
      } else if (state.first == 1) {
        EXPECT_EQ(state.second, 1000) << m.what << " " << path;
        deleted.push_back(path);
      } else {
        EXPECT_EQ(state.second, 0) << m.what << " " << path;
      }
    }
    EXPECT_EQ(deleted, m.newlyDeleted) << m.what;
    // Exactly the rows marked now were handed on, with their checksum and size.
    EXPECT_EQ(handed.size(), m.newlyDeleted.size()) << m.what;
    // Size is ten times the digit in the checksum: h3 has to come with 30. A key that mixes two
    // rows fails here.
    for (const auto& [checksum, size] : handed) EXPECT_EQ(size, (checksum[1] - '0') * 10) << m.what;
  }
}

// The trigger aborts the update of a row that would otherwise be marked. The callback must not run
// then, as its receiver would take a row that is still live for a deleted one.
TEST(FileHashes, AFailedMarkingSaysSoAndHandsNothingOn) {
  Connection c;
  c.Insert("/s/x", "h1", 10, 0);
  ASSERT_EQ(
      SQLite3Exec(c.get(), "CREATE TRIGGER refuse BEFORE UPDATE ON FileHashes BEGIN SELECT RAISE(ABORT, 'no'); END;"),
      SQLITE_OK);
  LogCapture log;
  int handed = 0;
  EXPECT_FALSE(MarkFilesDeleted(c.get(), "FileHashes", FileRows::kNotConfirmed, "",
                                [&](const HashSizeKey&) { ++handed; }, 1000));
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(log.Count("DB: MarkFilesDeleted: marking rows of FileHashes failed"), 1);
  EXPECT_EQ(c.Rows()["/s/x"], std::make_pair(0, std::int64_t{0}));
  // A failure gives -1, which a caller can tell from 0, nothing to convert.
  EXPECT_EQ(ConvertPathsToUtf8(c.get(), "NoSuchTable"), -1);
}

TEST(FileHashes, MarkingAgainKeepsTheFirstDate) {
  Connection c;
  c.Insert("/s/x", "h1", 10, 0);
  int handed = 0;
  auto count = [&](const HashSizeKey&) { ++handed; };
  EXPECT_TRUE(MarkFilesDeleted(c.get(), "FileHashes", FileRows::kNotConfirmed, "", count, 1000));
  // The row still has updated 0 but is already deleted, so this call finds nothing to mark; it
  // still returns true, and neither the date nor the count changes.
  EXPECT_TRUE(MarkFilesDeleted(c.get(), "FileHashes", FileRows::kNotConfirmed, "", count, 2000));
  EXPECT_EQ(c.Rows()["/s/x"], std::make_pair(1, std::int64_t{1000}));
  EXPECT_EQ(handed, 1);
}

// The Database forms run on the calling thread's own connection under the exclusive lock.
using FileHashesInTheUserDatabase = UserDatabaseFixture;

TEST_F(FileHashesInTheUserDatabase, RunOnTheThreadsOwnConnection) {
  ASSERT_TRUE(Init());
  ASSERT_EQ(m_db.Exec(FormatHashTableSql("ToMeFileHashes")), SQLITE_OK);
  ASSERT_EQ(m_db.Exec("INSERT INTO ToMeFileHashes (path, checksum, size, updated) VALUES "
                      "('/t/caf\xe9', 'aa', 7, 0), ('/t/b', 'bb', 8, 1);"),
            SQLITE_OK);

  // Has to come before the marking, which looks the path up in its UTF-8 form.
  EXPECT_EQ(ConvertPathsToUtf8(m_db, "ToMeFileHashes"), 1);
  std::vector<std::pair<std::string, std::int64_t>> handed;
  // No time is passed here, so the date comes from the environment's clock; the check at the end
  // needs that clock to stand still in between.
  EXPECT_TRUE(MarkFilesDeleted(m_db, "ToMeFileHashes", FileRows::kPath, "/t/caf\xc3\xa9",
                               [&](const HashSizeKey& key) { handed.emplace_back(key.checksum, key.size); }));
  EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::int64_t>>{{"aa", 7}}));

  auto rows = Rows("SELECT path, deleted, dateDeleted FROM ToMeFileHashes ORDER BY path;");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "/t/b");
  EXPECT_EQ(rows[0][1], "0");
  EXPECT_EQ(rows[1][0], "/t/caf\xc3\xa9");
  EXPECT_EQ(rows[1][1], "1");
  EXPECT_EQ(std::stoll(rows[1][2]), m_env.UnixTime()) << "stamped with the environment's clock";
}

}  // namespace
