/*
 * Wraps SQLite's C calls with null checks and logging, and adds retries for scripts. SQLite3Exec
 * repeatedly calls RunScriptFrom, which runs a script statement by statement and reports where a
 * retry may start. SQLite3ExecBound runs exactly one statement with bound values and does not
 * retry. Waiting for locked files is separate: SQLite calls BusyHandler on connections where it
 * was installed. Results are SQLite's own codes, with 1 for a null handle, except that the row id
 * function returns -1.
 */
#include "storage/SQLite3Access.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "base/Logger.h"
#include "platform/Env.h"

namespace {

constexpr int kMaxRetries = 10;
constexpr int kRetrySleepMs = 100;
constexpr int kBusySleepMs = 10;
constexpr int kBusyLimitMs = 5000;

void Sleep(int milliseconds) { platform::GetEnv().Sleep(std::chrono::milliseconds(milliseconds)); }

// Logs the statement text in full. Bound values are not part of it, while anything written into
// the SQL itself is.
void LogFailure(std::string_view text, int rc, std::string_view error) {
  std::string line = "SQLITE: ";
  line += text;
  line += " failed with return code " + std::to_string(rc) + ": ";
  line += error;
  line += ".";
  Log(line);
}

// The result of one pass over a script. The defaults mean success; the last two fields matter only
// after a failure.
struct ScriptRun {
  int rc = SQLITE_OK;
  std::string error;
  std::size_t resumeAt = 0;  // where a retry starts
  bool canRetry = false;
};

// Runs the script's statements from `offset` one by one, remembering which of
// them opened a transaction, so that a failure can be rolled back to it and
// a retry can start where nothing has taken effect.
ScriptRun RunScriptFrom(sqlite3* db, const std::string& script, std::size_t offset) {
  const char* const base = script.c_str();
  const char* const end = base + script.size();
  const char* cursor = base + offset;
  // Offset of the statement that opened the script's own transaction, npos while there is none. A
  // transaction the caller had open already does not count.
  std::size_t ownTransactionAt = std::string::npos;

  while (cursor < end) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // Comparing this flag before and after a statement shows whether it began or ended a
    // transaction, without reading the SQL.
    const bool wasAutocommit = sqlite3_get_autocommit(db) != 0;
    int rc = sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &statement, &tail);
    std::string error;
    if (rc == SQLITE_OK && statement) {
      do {
        rc = sqlite3_step(statement);
      } while (rc == SQLITE_ROW);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Read before the finalize and the rollback, since later calls on the connection can replace
    // the message.
    if (rc != SQLITE_OK) error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);

    const bool isAutocommit = sqlite3_get_autocommit(db) != 0;
    if (rc == SQLITE_OK) {
      if (!statement) {  // an empty statement, white space or a comment
        // Stops when the parser made no progress, which would otherwise loop forever.
        if (tail == nullptr || tail <= cursor) break;
        cursor = tail;
        continue;
      }
      // In "A; BEGIN; B; C; COMMIT;" the offset kept is 2, just behind "A;". If C fails, B is
      // rolled back and a retry starts at 2, so A is not run twice.
      if (wasAutocommit && !isAutocommit) ownTransactionAt = static_cast<std::size_t>(cursor - base);
      if (!wasAutocommit && isAutocommit) ownTransactionAt = std::string::npos;
      cursor = tail;
      continue;
    }

    ScriptRun run;
    run.rc = rc;
    run.error = std::move(error);
    const std::size_t failedAt = static_cast<std::size_t>(cursor - base);
    if (ownTransactionAt != std::string::npos) {
      // Never commit a failed transaction half-way.
      if (!isAutocommit) {
        // Reached only while the transaction is still open. On some errors, a full disk among
        // them, SQLite may have rolled back already, and a second ROLLBACK would just fail.
        Log("SQLITE: Transaction failed! Rolling back.");
        char* rollbackError = nullptr;
        int rollbackRc = sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, &rollbackError);
        if (rollbackRc != SQLITE_OK) LogFailure("ROLLBACK;", rollbackRc, rollbackError ? rollbackError : "");
        sqlite3_free(rollbackError);
      }
      run.resumeAt = ownTransactionAt;
      // If the rollback failed, the transaction is still open, and running BEGIN again inside it
      // would be an error.
      run.canRetry = sqlite3_get_autocommit(db) != 0;
    } else {
      // Earlier statements have taken effect, so a retry repeats only the one that failed.
      run.resumeAt = failedAt;
      // Inside the caller's transaction a retry is only sound while SQLite
      // has not rolled that transaction back.
      run.canRetry = wasAutocommit || !isAutocommit;
    }
    return run;
  }
  return ScriptRun{};
}

}  // namespace

int SQLite3Exec(sqlite3* db, const std::string& script, int retryCount) {
  if (script.empty()) return SQLITE_OK;
  if (!db) {
    Log("DB: SQLite3Exec: p_db is NULL");
    return 1;
  }
  std::size_t offset = 0;
  // Counting starts at retryCount: from 0 there are up to 11 runs with 10 sleeps, about a second
  // in all; from 8 only two retries are left.
  for (int attempt = retryCount;; ++attempt) {
    ScriptRun run = RunScriptFrom(db, script, offset);
    if (run.rc == SQLITE_OK) return SQLITE_OK;
    // SQLITE_BUSY is not included, because waiting for a lock is the job of BusyHandler.
    const bool transient = run.rc == SQLITE_FULL || run.rc == SQLITE_CANTOPEN;
    if (transient && run.canRetry && attempt < kMaxRetries) {
      Log("SQLITE: Sleeping for 100ms");
      Sleep(kRetrySleepMs);
      offset = run.resumeAt;
      continue;
    }
    LogFailure(script, run.rc, run.error);
    return run.rc;
  }
}

int SQLite3Prepare(sqlite3* db, const std::string& text, sqlite3_stmt** statement) {
  if (!db) {
    Log("DB: SQLite3Prepare: p_db is NULL");
    if (statement) *statement = nullptr;
    return 1;
  }
  // The length includes the terminating zero, which spares SQLite a copy of the text.
  int rc = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size() + 1), statement, nullptr);
  if (rc != SQLITE_OK) LogFailure(text, rc, sqlite3_errmsg(db));
  return rc;
}

int SQLite3Step(sqlite3_stmt* statement) {
  if (!statement) {
    Log("DB: SQLite3Step: p_prepStatement is NULL");
    return 1;
  }
  // Success is SQLITE_ROW or SQLITE_DONE here, not SQLITE_OK.
  return sqlite3_step(statement);
}

int SQLite3Reset(sqlite3_stmt* statement) {
  if (!statement) {
    Log("DB: SQLite3Reset: p_prepStatement is NULL");
    return 1;
  }
  // Returns the error of the last step again if that failed, so a bad code does not mean the reset
  // went wrong. sqlite3_finalize below does the same.
  return sqlite3_reset(statement);
}

int SQLite3Finalize(sqlite3_stmt* statement) {
  if (!statement) {
    Log("DB: SQLite3Finalize: p_prepStatement is NULL");
    return 1;
  }
  return sqlite3_finalize(statement);
}

int SQLite3BindInt(sqlite3_stmt* statement, int index, std::int64_t value) {
  if (!statement) {
    Log("DB: SQLite3BindInt: p_prepStatement is NULL");
    return 1;
  }
  // Parameter indexes start at 1, here and in the other bind functions.
  return sqlite3_bind_int64(statement, index, value);
}

int SQLite3BindText(sqlite3_stmt* statement, int index, const char* text) {
  if (!statement) {
    Log("DB: SQLite3BindText: p_prepStatement is NULL");
    return 1;
  }
  // With length -1 the text ends at its first zero byte, and a null pointer binds NULL.
  // SQLITE_TRANSIENT makes SQLite copy it, so the caller may free it at once.
  return sqlite3_bind_text(statement, index, text, -1, SQLITE_TRANSIENT);
}

int SQLite3BindStdString(sqlite3_stmt* statement, int index, const std::string& text) {
  // A string with a zero byte inside is cut there; SQLite3BindValues passes the size and keeps it
  // whole.
  return SQLite3BindText(statement, index, text.c_str());
}

std::int64_t SQLite3LastInsertRowID(sqlite3* db) {
  if (!db) {
    Log("DB: SQLite3LastInsertRowID: p_db is NULL");
    return -1;
  }
  // Gives 0 when this connection has not inserted a row yet.
  return sqlite3_last_insert_rowid(db);
}

// SQLite passes how often it has already called for the same lock. Returning 1 makes it try again;
// 0 makes the blocked call fail, usually with SQLITE_BUSY.
int BusyHandler(void* /*context*/, int count) {
  if (count == 0) Log("DB: Busy... sleeping");
  // Gives up at count 500, since 500 * 10 ms reaches the limit of 5000 ms; the time is counted in
  // sleeps, not measured.
  if (static_cast<std::int64_t>(count) * kBusySleepMs >= kBusyLimitMs) {
    Log("DB: Busy... giving up after " + std::to_string(count) + " tries");
    return 0;
  }
  Sleep(kBusySleepMs);
  return 1;
}

int SQLite3BindValues(sqlite3_stmt* statement, const std::vector<SQLite3Value>& values) {
  if (!statement) {
    Log("DB: SQLite3BindValues: p_prepStatement is NULL");
    return 1;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const SQLite3Value& value = values[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(statement, index);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const std::string& bytes = std::get<SQLite3Blob>(value).bytes;
      // An empty string's data() is not null, so empty bytes are stored as an empty blob and not
      // as NULL.
      rc = sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) {
      Log("SQLITE: binding value " + std::to_string(index) + " failed with return code " + std::to_string(rc) + ".");
      // Values before this one stay bound, so the statement should not be run after an error.
      return rc;
    }
  }
  return SQLITE_OK;
}

int SQLite3ExecBound(sqlite3* db, const std::string& statementText, const std::vector<SQLite3Value>& values) {
  if (!db) {
    Log("DB: SQLite3ExecBound: p_db is NULL");
    return 1;
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, statementText.c_str(), static_cast<int>(statementText.size()), &statement, &tail);
  if (rc != SQLITE_OK) {
    LogFailure(statementText, rc, sqlite3_errmsg(db));
    return rc;
  }
  if (!statement) {
    Log("SQLITE: SQLite3ExecBound: no statement in \"" + statementText + "\".");
    return SQLITE_MISUSE;
  }

  // Exactly one statement: a second one would silently go unrun.
  sqlite3_stmt* extra = nullptr;
  const char* end = statementText.c_str() + statementText.size();
  // Preparing the rest of the text tells whether it holds more SQL: a trailing comment or space
  // yields no statement and passes, while a second statement or a syntax error is refused before
  // anything has run.
  int extraRc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, nullptr);
  sqlite3_finalize(extra);
  if (extraRc != SQLITE_OK || extra) {
    sqlite3_finalize(statement);
    Log("SQLITE: SQLite3ExecBound: more than one statement in \"" + statementText + "\".");
    return SQLITE_MISUSE;
  }

  // SQLite treats unbound parameters as NULL, so a missing value would go unnoticed without this
  // check. The count is the highest parameter index: "?1" used twice takes one value.
  const int expected = sqlite3_bind_parameter_count(statement);
  if (expected < 0 || static_cast<std::size_t>(expected) != values.size()) {
    sqlite3_finalize(statement);
    Log("SQLITE: SQLite3ExecBound: \"" + statementText + "\" takes " + std::to_string(expected) + " values, " +
        std::to_string(values.size()) + " given.");
    return SQLITE_RANGE;
  }

  rc = SQLite3BindValues(statement, values);
  // A failed binding was logged already and falls through to the finalize.
  if (rc == SQLITE_OK) {
    do {
      rc = sqlite3_step(statement);
    } while (rc == SQLITE_ROW);
    if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    } else {
      LogFailure(statementText, rc, sqlite3_errmsg(db));
    }
  }
  // Comes after the error message is read and runs on success and failure alike, so the statement
  // does not leak.
  sqlite3_finalize(statement);
  return rc;
}
