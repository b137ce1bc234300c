#pragma once
// Thin layer between the table objects and SQLite: every failure and every
// missing handle is logged, SQLite's result codes are passed through unchanged
// (a missing handle counts as 1). All text is UTF-8. Values reach statements
// only as bound parameters.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

// Runs a script of statements without parameters, ignoring their rows.
// A transaction that the script itself opened is rolled back when a later
// statement fails, never committed half-way. Failures with 13 (full) or 14
// (cannot open) are retried after 100 ms up to 10 times; a retry resumes at
// the failed statement (or at the rolled-back BEGIN), never re-running
// statements that already took effect. retryCount is 0 for callers.
int SQLite3Exec(sqlite3* db, const std::string& script, int retryCount = 0);

// Prepares the whole text as one statement; a missing connection sets *statement to null.
int SQLite3Prepare(sqlite3* db, const std::string& text, sqlite3_stmt** statement);
int SQLite3Step(sqlite3_stmt* statement);
// Resets for the next execution; bindings stay.
int SQLite3Reset(sqlite3_stmt* statement);
int SQLite3Finalize(sqlite3_stmt* statement);
int SQLite3BindInt(sqlite3_stmt* statement, int index, std::int64_t value);
// SQLite takes its own copy: the caller's text may change or go away at once.
int SQLite3BindText(sqlite3_stmt* statement, int index, const char* text);
int SQLite3BindStdString(sqlite3_stmt* statement, int index, const std::string& text);
// The row id of the last insert on the connection; -1 without a connection.
std::int64_t SQLite3LastInsertRowID(sqlite3* db);

// Installed on every connection with sqlite3_busy_handler(db, BusyHandler, nullptr):
// waits for another connection's lock in 10 ms steps for about 5 s, logging
// once per wait; returns 0 to give up (the statement then fails with 5).
int BusyHandler(void* context, int count);

// Bytes bound as a blob rather than as text.
struct SQLite3Blob {
  std::string bytes;
};
// NULL, a 64-bit integer, UTF-8 text or a blob.
using SQLite3Value = std::variant<std::nullptr_t, std::int64_t, std::string, SQLite3Blob>;

// Binds values to parameters 1..n (text and blobs copied); stops at the first failure.
int SQLite3BindValues(sqlite3_stmt* statement, const std::vector<SQLite3Value>& values);
// Runs one statement with its values bound, ignoring rows; 0 on success.
// The text must be exactly one statement with exactly values.size() parameters.
// The values are never logged (they may carry friends' text).
int SQLite3ExecBound(sqlite3* db, const std::string& statement, const std::vector<SQLite3Value>& values);
