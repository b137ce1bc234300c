/*
 * Runs the SQLite wrapper functions against a real database file and checks return codes, stored
 * rows, log lines and requested sleeps together. The fixture gives every test a new file with one
 * table, and a hook in the fake environment records how long each sleep was meant to last. A test
 * can also hang its own callback on that hook, which changes the outside state between two
 * attempts, so waiting and recovery are tested without a second thread. The expected patterns are
 * 10 ms steps while the database is busy, 100 ms steps when it is full or cannot be opened, and no
 * sleep for the other errors.
 */
#include "storage/SQLite3Access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// Both the fixture and the tests that need a second connection open their handles here. The checks
// are EXPECT because ASSERT macros return without a value and so only compile in a void function.
sqlite3* Open(const std::string& path, int extraFlags = 0) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | extraFlags, nullptr),
            SQLITE_OK);
  // SQLite keeps the busy handler per connection, so every handle needs its own registration.
  // Without it a locked database would give SQLITE_BUSY at once, with no sleeps to count.
  sqlite3_busy_handler(db, BusyHandler, nullptr);
  return db;
}

// Members are built in order and destroyed in reverse: the installer holds env, so env must come
// before it, and the folder goes away only after TearDown has closed the database file inside it.
class SQLite3AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Open(dir.File("user.db"));
    ASSERT_EQ(SQLite3Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE, b BLOB, n INTEGER);"), 0);
    env.SetSleepHook([this](int, std::chrono::milliseconds duration) {
      sleeps.push_back(static_cast<int>(duration.count()));
      // The size is taken after the push, so the first sleep is call 1. A test that clears sleeps
      // also restarts this numbering.
      if (onSleep) onSleep(static_cast<int>(sleeps.size()));
    });
  }
  void TearDown() override { sqlite3_close(db); }

  // The values of column v, in id order.
  std::vector<std::string> Values(sqlite3* on = nullptr) {
    // Reads through db unless another connection is passed. A row whose v is NULL shows up as
    // "<null>", because SQLite returns a null pointer for it and a std::string cannot be built
    // from that.
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(SQLite3Prepare(on ? on : db, "SELECT v FROM t ORDER BY id;", &statement), 0);
    while (SQLite3Step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      values.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    SQLite3Finalize(statement);
    return values;
  }

  FakeEnv env;
  ScopedEnvInstaller installed{env};
  LogCapture log;
  TempDir dir;
  sqlite3* db = nullptr;
  std::vector<int> sleeps;
  std::function<void(int call)> onSleep;
};

TEST_F(SQLite3AccessTest, EmptyScriptRunsNothing) {
  const auto before = log.Lines().size();
  // The empty script must be recognised before the handle is checked: a null handle gives 0 and no
  // log line here, while the same handle with "SELECT 1;" gives 1 and a line in the test of
  // missing handles.
  EXPECT_EQ(SQLite3Exec(nullptr, ""), 0);
  EXPECT_EQ(SQLite3Exec(db, ""), 0);
  EXPECT_EQ(log.Lines().size(), before);
}

TEST_F(SQLite3AccessTest, ScriptRunsEveryStatementAndIgnoresRows) {
  // Comments and bare semicolons compile to no statement at all in SQLite, so the script loop has
  // to step over them and carry on instead of taking them for the end or for an error.
  EXPECT_EQ(SQLite3Exec(db,
                        "-- leading comment\n; ;INSERT INTO t (v) VALUES ('a');\n"
                        "SELECT * FROM t; /* rows are ignored */ INSERT INTO t (v) VALUES ('b');;\n-- trailing"),
            SQLITE_OK);
  EXPECT_EQ(Values(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(log.Count("SQLITE"), 0);
}

TEST_F(SQLite3AccessTest, MissingHandlesAreLoggedAndCountAsError) {
  struct Case {
    std::function<std::int64_t()> call;
    std::int64_t expected;
    const char* line;
  };
  // Starts as a non-null dummy that is never dereferenced, so the last check proves that
  // SQLite3Prepare clears the output pointer even when it refuses the handle.
  sqlite3_stmt* prepared = reinterpret_cast<sqlite3_stmt*>(1);
  // Two rows differ from the pattern: SQLite3BindStdString reports under the name SQLite3BindText,
  // and SQLite3LastInsertRowID answers -1, since 1 could be a real row id.
  const Case cases[] = {
      {[] { return SQLite3Exec(nullptr, "SELECT 1;"); }, 1, "DB: SQLite3Exec: p_db is NULL"},
      {[&] { return SQLite3Prepare(nullptr, "SELECT 1;", &prepared); }, 1, "DB: SQLite3Prepare: p_db is NULL"},
      {[] { return SQLite3Step(nullptr); }, 1, "DB: SQLite3Step: p_prepStatement is NULL"},
      {[] { return SQLite3Reset(nullptr); }, 1, "DB: SQLite3Reset: p_prepStatement is NULL"},
      {[] { return SQLite3Finalize(nullptr); }, 1, "DB: SQLite3Finalize: p_prepStatement is NULL"},
      {[] { return SQLite3BindInt(nullptr, 1, 5); }, 1, "DB: SQLite3BindInt: p_prepStatement is NULL"},
      {[] { return SQLite3BindText(nullptr, 1, "x"); }, 1, "DB: SQLite3BindText: p_prepStatement is NULL"},
      {[] { return SQLite3BindStdString(nullptr, 1, "x"); }, 1, "DB: SQLite3BindText: p_prepStatement is NULL"},
      {[] { return SQLite3LastInsertRowID(nullptr); }, -1, "DB: SQLite3LastInsertRowID: p_db is NULL"},
      {[] { return SQLite3ExecBound(nullptr, "SELECT 1;", {}); }, 1, "DB: SQLite3ExecBound: p_db is NULL"},
  };
  for (const Case& c : cases) {
    // Compared with the count before the call, not with 1, because two of the cases expect the
    // same SQLite3BindText line.
    const int before = log.Count(c.line);
    EXPECT_EQ(c.call(), c.expected) << c.line;
    EXPECT_EQ(log.Count(c.line), before + 1) << c.line;
  }
  EXPECT_EQ(prepared, nullptr);
}

TEST_F(SQLite3AccessTest, PrepareStepResetAndBindPassCodesThrough) {
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(SQLite3Prepare(db, "INSERT INTO t (v, n) VALUES (?, ?);", &insert), SQLITE_OK);
  {
    std::string text = "first";
    ASSERT_EQ(SQLite3BindStdString(insert, 1, text), SQLITE_OK);
    text.assign("changed after binding");  // SQLite keeps its own copy
  }
  ASSERT_EQ(SQLite3BindInt(insert, 2, INT64_MIN), SQLITE_OK);
  EXPECT_EQ(SQLite3Step(insert), SQLITE_DONE);
  EXPECT_EQ(SQLite3LastInsertRowID(db), 1);
  EXPECT_EQ(SQLite3Reset(insert), SQLITE_OK);
  // Bindings stay across a reset: the same text again breaks the unique column.
  EXPECT_EQ(SQLite3Step(insert), SQLITE_CONSTRAINT);
  // sqlite3_reset repeats the error of the step before it, so this code does not mean that the
  // reset itself failed. The statement is ready again afterwards, which is why finalizing it below
  // gives SQLITE_OK.
  EXPECT_EQ(SQLite3Reset(insert), SQLITE_CONSTRAINT);
  // The statement has two parameters and indexes start at 1, so 3 is the first one out of range.
  EXPECT_EQ(SQLite3BindInt(insert, 3, 1), SQLITE_RANGE);
  EXPECT_EQ(SQLite3Finalize(insert), SQLITE_OK);
  EXPECT_EQ(Values(), std::vector<std::string>{"first"});

  sqlite3_stmt* broken = nullptr;
  EXPECT_EQ(SQLite3Prepare(db, "SELEC v FROM t;", &broken), SQLITE_ERROR);
  EXPECT_EQ(broken, nullptr);
  EXPECT_EQ(log.Count("SQLITE: SELEC v FROM t; failed with return code 1: near \"SELEC\": syntax error."), 1);
}

TEST_F(SQLite3AccessTest, FailedTransactionScriptIsRolledBack) {
  struct Case {
    const char* script;
    int rc;
    std::vector<std::string> remaining;
  };
  // SQLite undoes only the failing statement on a constraint error, and a syntax error undoes
  // nothing, so in these cases the transaction would stay open with 'a' in it unless the wrapper
  // rolled back.
  const Case cases[] = {
      {"BEGIN; INSERT INTO t (v) VALUES ('a'); INSERT INTO missing VALUES (1); COMMIT;", SQLITE_ERROR, {}},
      {"BEGIN; INSERT INTO t (v) VALUES ('a'); INSERT INTO t (v) VALUES ('a'); COMMIT;", SQLITE_CONSTRAINT, {}},
      {"BEGIN; INSERT INTO t (v) VALUES ('a'); SELEC 1; COMMIT;", SQLITE_ERROR, {}},
      // Statements before the script's own transaction were never part of it.
      {"INSERT INTO t (v) VALUES ('x'); BEGIN; INSERT INTO t (v) VALUES ('a'); SELEC 1; COMMIT;", SQLITE_ERROR, {"x"}},
  };
  for (const Case& c : cases) {
    // Empties the table between cases; otherwise the row 'x' or a leftover 'a' would disturb the
    // next comparison.
    ASSERT_EQ(SQLite3Exec(db, "DELETE FROM t;"), 0);
    const int rollbacks = log.Count("SQLITE: Transaction failed! Rolling back.");
    EXPECT_EQ(SQLite3Exec(db, c.script), c.rc) << c.script;
    // Autocommit is nonzero only outside a transaction, so zero here would mean that the next
    // script starts inside the failed one.
    EXPECT_NE(sqlite3_get_autocommit(db), 0) << c.script << ": transaction left open";
    EXPECT_EQ(Values(), c.remaining) << c.script;
    EXPECT_EQ(log.Count("SQLITE: Transaction failed! Rolling back."), rollbacks + 1) << c.script;
    // The order matters too: the rollback line comes first and the failure line is last. The
    // failure line quotes the whole script, not just the statement that failed, and rfind with
    // position 0 makes this a test of how the line starts.
    auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "SQLITE: Transaction failed! Rolling back.");
    EXPECT_EQ(lines.back().rfind(std::string("SQLITE: ") + c.script + " failed with return code " +
                                     std::to_string(c.rc) + ": ", 0),
              0u)
        << lines.back();
  }
  EXPECT_EQ(log.Count("Trying to commit"), 0);
  EXPECT_TRUE(sleeps.empty());  // none of these is retried
}

TEST_F(SQLite3AccessTest, FullDatabaseIsRetriedWithoutRepeatingWhatTookEffect) {
  // A tiny page limit makes the big insert fail with "database or disk is full".
  const std::string big = "INSERT INTO t (v) VALUES (hex(zeroblob(200000)));";
  // hex writes two digits per byte, so the big value has 400,000 characters, while 20 pages of the
  // usual 4096 bytes hold 81,920. The first script commits 'small' on its own before the failure;
  // the second holds both inserts in one transaction.
  const std::string scripts[] = {
      "INSERT INTO t (v) VALUES ('small'); " + big,
      "BEGIN; INSERT INTO t (v) VALUES ('small'); " + big + " COMMIT;",
  };
  for (const std::string& script : scripts) {
    // VACUUM gives the pages of the last round back, so the limit can shrink again.
    ASSERT_EQ(SQLite3Exec(db, "DELETE FROM t; VACUUM; PRAGMA max_page_count = 20;"), 0);
    sleeps.clear();
    // The callback of the previous round raises the page limit on its third call, so it must be
    // gone before this round expects all ten pauses to fail.
    onSleep = nullptr;
    const int sleepingBefore = log.Count("SQLITE: Sleeping for 100ms");
    EXPECT_EQ(SQLite3Exec(db, script), SQLITE_FULL) << script;
    EXPECT_EQ(sleeps, std::vector<int>(10, 100)) << script;
    EXPECT_EQ(log.Count("SQLITE: Sleeping for 100ms"), sleepingBefore + 10);
    // One line in spite of ten retries: the failure is logged when the wrapper gives up, not at
    // each attempt.
    EXPECT_EQ(log.Count("SQLITE: " + script + " failed with return code 13: "), 1);
    const bool transaction = script.rfind("BEGIN;", 0) == 0;
    // Without BEGIN the small row was committed by itself and stays; with BEGIN the rollback takes
    // it away again.
    EXPECT_EQ(Values(), transaction ? std::vector<std::string>{} : std::vector<std::string>{"small"}) << script;

    // Room appears during the third pause: each row is there exactly once.
    ASSERT_EQ(SQLite3Exec(db, "DELETE FROM t;"), 0);
    sleeps.clear();
    // The page limit is still 20 here, so the first three attempts fail. The third pause lifts it
    // and the fourth attempt succeeds, which leaves three recorded sleeps.
    onSleep = [this](int call) {
      if (call == 3) {
        ASSERT_EQ(SQLite3Exec(db, "PRAGMA max_page_count = 100000;"), 0);
      }
    };
    EXPECT_EQ(SQLite3Exec(db, script), SQLITE_OK) << script;
    EXPECT_EQ(sleeps.size(), 3u);
    auto values = Values();
    // In the script without BEGIN, a retry from the top would insert 'small' again and hit the
    // unique column, so the retry has to resume at the failed statement. In the other script the
    // transaction must not lose or double its first row.
    ASSERT_EQ(values.size(), 2u) << script;
    EXPECT_EQ(values[0], "small");
  }
}

TEST_F(SQLite3AccessTest, CannotOpenIsRetriedTenTimes) {
  const std::string folder = dir.File("later");
  // SQLite creates a missing database file but not a missing folder, so the attach fails until the
  // folder exists.
  const std::string script = "ATTACH DATABASE '" + folder + "/other.db' AS other;";
  EXPECT_EQ(SQLite3Exec(db, script), SQLITE_CANTOPEN);
  EXPECT_EQ(sleeps.size(), 10u);
  EXPECT_EQ(log.Count("SQLITE: Sleeping for 100ms"), 10);
  EXPECT_EQ(log.Count(" failed with return code 14: "), 1);

  sleeps.clear();
  onSleep = [&](int call) {
    // Created during the second pause, so the third attempt can open the file.
    if (call == 2) std::filesystem::create_directory(folder);
  };
  EXPECT_EQ(SQLite3Exec(db, script), SQLITE_OK);
  EXPECT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(SQLite3Exec(db, "DETACH DATABASE other;"), SQLITE_OK);
}

TEST_F(SQLite3AccessTest, BusyDatabaseWaitsLogsOnceAndGivesUp) {
  sqlite3* other = Open(dir.File("user.db"));
  // An exclusive transaction keeps every other connection from writing, and it stays open until
  // the COMMIT in the callback below.
  ASSERT_EQ(SQLite3Exec(other, "BEGIN EXCLUSIVE; INSERT INTO t (v) VALUES ('other');"), 0);

  // The other connection never lets go: 500 sleeps of 10 ms, then code 5.
  EXPECT_EQ(SQLite3Exec(db, "INSERT INTO t (v) VALUES ('mine');"), SQLITE_BUSY);
  EXPECT_EQ(sleeps, std::vector<int>(500, 10));
  // One line for the whole wait of 500 sleeps, five seconds in all, so a long lock does not fill
  // the log.
  EXPECT_EQ(log.Count("DB: Busy... sleeping"), 1);
  EXPECT_EQ(log.Count("DB: Busy... giving up"), 1);
  EXPECT_EQ(log.Count("failed with return code 5: "), 1);

  // It lets go during the fourth sleep: the statement goes through.
  sleeps.clear();
  // The commit runs inside db's busy handler, on the same thread. That works because it uses the
  // other connection, not the one that is waiting.
  onSleep = [&](int call) {
    if (call == 4) {
      ASSERT_EQ(SQLite3Exec(other, "COMMIT;"), 0);
    }
  };
  EXPECT_EQ(SQLite3Exec(db, "INSERT INTO t (v) VALUES ('mine');"), SQLITE_OK);
  EXPECT_EQ(sleeps.size(), 4u);
  // The counter covers the whole test: one line from the wait that gave up and one from this wait.
  EXPECT_EQ(log.Count("DB: Busy... sleeping"), 2);
  EXPECT_EQ(Values(), (std::vector<std::string>{"other", "mine"}));
  sqlite3_close(other);
}

TEST_F(SQLite3AccessTest, LockedTableCodePassesThroughUnretried) {
  const std::string uri = "file:" + dir.File("shared.db");
  // Connections that share a cache conflict over single tables. SQLite reports that as
  // SQLITE_LOCKED and does not call the busy handler, so the code has to come back without any
  // sleep.
  sqlite3* first = Open(uri, SQLITE_OPEN_URI | SQLITE_OPEN_SHAREDCACHE);
  sqlite3* second = Open(uri, SQLITE_OPEN_URI | SQLITE_OPEN_SHAREDCACHE);
  ASSERT_EQ(SQLite3Exec(first, "CREATE TABLE s (x); BEGIN; INSERT INTO s VALUES (1);"), 0);

  sqlite3_stmt* read = nullptr;
  const int prepared = SQLite3Prepare(second, "SELECT x FROM s;", &read);
  const int stepped = prepared == SQLITE_OK ? SQLite3Step(read) : prepared;
  // The mask drops the extended part of the code: SQLITE_LOCKED_SHAREDCACHE is 262, and 262 & 0xff
  // is 6, SQLITE_LOCKED.
  EXPECT_EQ(stepped & 0xff, SQLITE_LOCKED);
  SQLite3Finalize(read);
  EXPECT_EQ(SQLite3Exec(second, "SELECT x FROM s;") & 0xff, SQLITE_LOCKED);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(log.Count("DB: Busy"), 0);

  ASSERT_EQ(SQLite3Exec(first, "COMMIT;"), 0);
  EXPECT_EQ(SQLite3Exec(second, "SELECT x FROM s;"), SQLITE_OK);
  sqlite3_close(second);
  sqlite3_close(first);
}

TEST_F(SQLite3AccessTest, BoundValuesRoundTripAsData) {
  const std::string hostile = "'); DROP TABLE t; --";
  // The explicit lengths keep the zero bytes; built from the bare literals, this text would end
  // after "a" and the blob would be empty.
  const std::string withNul("a\0b", 3);
  const std::string blob("\x00\xff\x01", 3);
  ASSERT_EQ(SQLite3ExecBound(db, "INSERT INTO t (v, b, n) VALUES (?, ?, ?);",
                             {hostile, SQLite3Blob{blob}, std::int64_t{INT64_MAX}}),
            SQLITE_OK);
  ASSERT_EQ(SQLite3ExecBound(db, "INSERT INTO t (v, b, n) VALUES (?, ?, ?)", {withNul, nullptr, nullptr}), SQLITE_OK);

  sqlite3_stmt* read = nullptr;
  ASSERT_EQ(SQLite3Prepare(db, "SELECT v, typeof(b), b, n, typeof(n) FROM t ORDER BY id;", &read), SQLITE_OK);
  ASSERT_EQ(SQLite3Step(read), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, 0))), hostile);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, 1))), "blob");
  EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(read, 2)), sqlite3_column_bytes(read, 2)), blob);
  EXPECT_EQ(sqlite3_column_int64(read, 3), INT64_MAX);
  ASSERT_EQ(SQLite3Step(read), SQLITE_ROW);
  // Built with the byte count, because a plain C string would stop at the zero byte and hide a
  // value that was cut short.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)), sqlite3_column_bytes(read, 0)),
            withNul);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, 1))), "null");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, 4))), "null");
  EXPECT_EQ(SQLite3Step(read), SQLITE_DONE);
  SQLite3Finalize(read);

  // Rows of a query are ignored, not an error.
  EXPECT_EQ(SQLite3ExecBound(db, "SELECT v FROM t WHERE n = ?;", {std::int64_t{INT64_MAX}}), SQLITE_OK);
}

TEST_F(SQLite3AccessTest, BoundStatementMisuseIsRefusedAndValuesStayOutOfTheLog) {
  const std::string secret = "friend-private-text";
  // This row makes the last case below break the unique column, and it is the only row that may be
  // left at the end.
  ASSERT_EQ(SQLite3ExecBound(db, "INSERT INTO t (v) VALUES (?);", {secret}), SQLITE_OK);
  struct Case {
    std::string statement;
    std::vector<SQLite3Value> values;
    int rc;
    const char* line;
  };
  // The first case must be refused before anything runs: neither its INSERT nor the DELETE behind
  // it may take effect. Too few and too many values are both errors, so a parameter is never
  // silently left NULL.
  const Case cases[] = {
      {"INSERT INTO t (v) VALUES (?); DELETE FROM t;", {secret}, SQLITE_MISUSE, "more than one statement"},
      {"INSERT INTO t (v) VALUES (?);", {}, SQLITE_RANGE, "takes 1 values, 0 given"},
      {"INSERT INTO t (v) VALUES (?);", {secret, secret}, SQLITE_RANGE, "takes 1 values, 2 given"},
      {"  ", {}, SQLITE_MISUSE, "no statement"},
      {"INSERT INTO nowhere (v) VALUES (?);", {secret}, SQLITE_ERROR, "no such table: nowhere."},
      {"INSERT INTO t (v) VALUES (?);", {secret}, SQLITE_CONSTRAINT, "failed with return code 19: "},
  };
  for (const Case& c : cases) {
    const int before = log.Count(c.line);
    EXPECT_EQ(SQLite3ExecBound(db, c.statement, c.values), c.rc) << c.statement;
    EXPECT_EQ(log.Count(c.line), before + 1) << c.statement;
  }
  EXPECT_EQ(Values(), std::vector<std::string>{secret});
  EXPECT_EQ(log.Count(secret), 0);
}

}  // namespace
