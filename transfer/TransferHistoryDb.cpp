#include "transfer/TransferHistoryDb.h"

#include "base/Logger.h"
#include "base/Text.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"

bool TransferHistoryDb::CreateTable(Database& database) {
  m_pDatabase = &database;
  return database.Exec(kCreateTable) == SQLITE_OK;
}

bool TransferHistoryDb::Open() {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  SettingsStore& settings = database->GetSettings();
  int version = settings.GetTransferHistoryVersion();
  if (version < 1) {
    Log("TRANSFERHISTORY: Incorrect TransfersHistory DB version detected: " + IntToStdString(version));
    if (version != 0) Log("TRANSFERHISTORY: Unknown TransfersHistory DB version: " + IntToStdString(version));
    settings.SetTransferHistoryVersion();
  }
  return true;
}

std::vector<std::pair<std::int64_t, std::string>> TransferHistoryDb::GetTopUploads(int type, int limit) {
  std::vector<std::pair<std::int64_t, std::string>> result;
  Database* database = m_pDatabase.load();
  if (!database || limit <= 0) return result;
  sqlite3* db = database->Lock(true);
  sqlite3_stmt* statement = nullptr;
  if (SQLite3Prepare(db,
                     "SELECT COUNT(*), name FROM TransferHistory WHERE up=1 AND status=2 AND type=?1 "
                     "GROUP BY name ORDER BY COUNT(*) DESC, name COLLATE NOCASE ASC, name ASC LIMIT ?2",
                     &statement) == SQLITE_OK &&
      SQLite3BindInt(statement, 1, type) == SQLITE_OK && SQLite3BindInt(statement, 2, limit) == SQLITE_OK) {
    while (SQLite3Step(statement) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(statement, 1);
      result.emplace_back(sqlite3_column_int64(statement, 0), name ? reinterpret_cast<const char*>(name) : "");
    }
  }
  if (statement) SQLite3Finalize(statement);
  database->Unlock(true);
  return result;
}
