#include "transfer/TransferHistoryDb.h"

#include "base/Logger.h"
#include "settings/SettingsStore.h"
#include "settings/UserSettingsKeys.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/SchemaUpgrade.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

bool TransferHistoryDb::CreateTable(Database& database) {
  m_pDatabase = &database;
  return database.Exec(kCreateTable) == SQLITE_OK;
}

bool TransferHistoryDb::Open() {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  SettingsStore* settings = database->GetTable<SettingsStore>();
  if (!settings) {
    Log("TRANSFERHISTORY: No settings store to keep the version in");
    return false;
  }
  SchemaUpgrade upgrade;
  upgrade.logPrefix = "TRANSFERHISTORY: ";
  upgrade.name = "TransfersHistory DB";
  upgrade.versionKey = UserSettingsKeys::kTransferHistoryVersion;
  upgrade.currentVersion = UserSettingsKeys::kCurrentTransferHistoryVersion;
  return RunSchemaUpgrade(*database, *settings, upgrade) != SchemaUpgradeResult::kFailed;
}

std::vector<std::pair<std::int64_t, std::string>> TransferHistoryDb::GetTopUploads(int type, int limit) {
  std::vector<std::pair<std::int64_t, std::string>> result;
  Database* database = m_pDatabase.load();
  if (!database || limit <= 0) return result;
  DbReadLock lock(*database);
  SqlStatement select(lock.Connection(),
                      "SELECT COUNT(*), name FROM TransferHistory WHERE up=1 AND status=2 AND type=?1 "
                      "GROUP BY name ORDER BY COUNT(*) DESC, name COLLATE NOCASE ASC, name ASC LIMIT ?2",
                      {static_cast<std::int64_t>(type), static_cast<std::int64_t>(limit)});
  while (select.Step() == SQLITE_ROW) result.emplace_back(select.Int64(0), select.Text(1));
  return result;
}

std::vector<TransferHistoryRow> TransferHistoryDb::GetEntries(bool upload, int type, const std::string& user) {
  std::vector<TransferHistoryRow> rows;
  Database* database = m_pDatabase.load();
  if (!database) return rows;
  DbReadLock lock(*database);
  SqlStatement select(lock.Connection(),
                      "SELECT id, name, user, up, size, progress, status, type FROM TransferHistory "
                      "WHERE up=?1 AND (?2=0 OR type=?2) AND (?3='' OR user=?3) ORDER BY name, user;",
                      {std::int64_t{upload ? 1 : 0}, std::int64_t{type}, user});
  while (select.Step() == SQLITE_ROW) {
    TransferHistoryRow row;
    row.row_id = static_cast<int>(select.Int64(0));
    row.name = select.Text(1);
    row.user = select.Text(2);
    row.up = static_cast<int>(select.Int64(3));
    row.size = select.Int64(4);
    row.progress = select.Int64(5);
    row.status = static_cast<int>(select.Int64(6));
    row.type = static_cast<int>(select.Int64(7));
    rows.push_back(std::move(row));
  }
  return rows;
}
