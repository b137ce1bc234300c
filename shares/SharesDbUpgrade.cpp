// Opening the shares tables: the group folders of a new database and the
// upgrade from every older schema version, run as one transaction with its
// version stamp, so a failed step leaves the database exactly as it was
// (shares and grants included) and the next open tries again.
#include <string>

#include "base/Logger.h"
#include "base/Text.h"
#include "settings/SettingsStore.h"
#include "settings/UserSettingsKeys.h"
#include "shares/FileHashes.h"
#include "shares/SharesDb.h"
#include "shares/SharesDbSchema.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/SchemaUpgrade.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

bool SharesDb::Open(const DatabaseOpenInfo& info) {
  if (!m_pDatabase) return false;
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  if (!settings) {
    Log("SHARES: No settings store to keep the version in");
    return false;
  }
  if (info.created) {
    const std::string fromMe = settings->GetFromMeDir();
    if (!fromMe.empty()) {
      for (const char* group : {"Contacts", "Friends", "Work"}) CreateGroupShareFolder(fromMe, group);
    }
    if (!settings->SetSharesVersion()) return false;
  }

  bool rebuilt = false;
  SchemaUpgrade upgrade;
  upgrade.logPrefix = "SHARES: ";
  upgrade.name = "Shares DB";
  upgrade.versionKey = UserSettingsKeys::kSharesVersion;
  upgrade.currentVersion = kSchemaVersion;
  upgrade.steps = {
      {0, 4, "Version 0,1,2,3,4->5 changes: Rebuilding FileHashes, FromMeShares tables, dropping Settings table",
       [this, &rebuilt](sqlite3* db) {
         rebuilt = true;
         return RebuildSharesTable(db) && CreateTablesLocked(db);
       }},
      {0, 5, "Version 5->6 changes: Adding dateAdded to FromMePermissions",
       [](sqlite3* db) { return AddColumn(db, "FromMePermissions", "dateAdded INTEGER DEFAULT 1", "dateAdded"); }},
      {0, 6, "", [this](sqlite3* db) { return ConvertToUtf8(db); }},
      {0, 7, "Version 7->8 changes: Adding updated to FileHashes",
       [](sqlite3* db) { return AddColumn(db, "FileHashes", "updated INTEGER DEFAULT 1", "updated"); }},
      {0, 8, "Version 8->9 changes: Adding FromMes table",
       [this](sqlite3* db) { return AddFromMesForShares(db) && ImportLegacyAlbums(); }},
  };
  // Indexes that the older layout could not take are made now.
  upgrade.finish = [this, &rebuilt](sqlite3* db) { return CreateTablesLocked(db) && RecreateShareTables(db, rebuilt); };

  bool ok;
  switch (RunSchemaUpgrade(*m_pDatabase, *settings, upgrade)) {
    case SchemaUpgradeResult::kCurrent: {
      ScopedTransaction transaction(*m_pDatabase, "SHARES: ");
      ok = RecreateShareTables(transaction.Connection(), false) && transaction.Commit();
      break;
    }
    case SchemaUpgradeResult::kUpgraded:
      ok = true;
      break;
    case SchemaUpgradeResult::kFailed:
      ok = false;
      break;
  }
  m_bOpened = ok;
  return ok;
}

bool SharesDb::RebuildSharesTable(sqlite3* db) {
  // Ids are kept: older grants refer to shares by them.
  std::string script =
      "DROP TABLE IF EXISTS FileHashes; DROP TABLE IF EXISTS Settings;"
      "DROP TABLE IF EXISTS temp.shares_backup;"
      "CREATE TEMP TABLE shares_backup (id INTEGER, path TEXT);";
  if (HasTable(db, "FromMeShares")) {
    script += "INSERT INTO shares_backup SELECT id, path FROM FromMeShares; DROP TABLE FromMeShares;";
  }
  script += shares_schema::kFromMeShares;
  script += "INSERT INTO FromMeShares (id, path) SELECT id, path FROM shares_backup; DROP TABLE temp.shares_backup;";
  return SQLite3Exec(db, script) == SQLITE_OK;
}

bool SharesDb::ConvertShareToUtf8(sqlite3* db, std::int64_t id, const std::string& oldPath,
                                  const std::string& newPath) {
  // Another share already has the new name (or its table does, in any letter
  // case): two shares of one folder. The converted one gives way, so the
  // upgrade completes instead of failing on every start.
  bool taken = TableNameTakenIgnoringCase(db, newPath) || HasTable(db, newPath);
  if (!taken) {
    SqlStatement other(db, "SELECT 1 FROM FromMeShares WHERE path=?1 AND id!=?2;", {newPath, id});
    taken = other.Step() == SQLITE_ROW;
  }
  if (taken) {
    Log("SHARES: The share " + oldPath + " is " + newPath +
        " in UTF-8, which is shared already; the older entry is marked removed");
    return SQLite3ExecBound(db, "UPDATE FromMeShares SET deleted=1 WHERE id=?1;", {id}) == SQLITE_OK;
  }

  Log("SHARES: Updating FromMeShares character set of " + newPath);
  if (SQLite3ExecBound(db, "UPDATE FromMeShares SET path=?1 WHERE id=?2;", {newPath, id}) != SQLITE_OK) {
    Log("SHARES: Failed to modify FromMeShares character set of " + newPath);
    return false;
  }
  if (sqlite3_changes(db) == 0) {
    Log("SHARES: Failed to modify FromMeShares character set of " + newPath + " no rows updated");
  }
  if (!HasTable(db, oldPath)) return true;  // made at the end of the upgrade
  Log("SHARES: Renaming share table to " + newPath);
  if (SQLite3Exec(db, "ALTER TABLE " + ShareTableName(oldPath) + " RENAME TO " + ShareTableName(newPath) + ";") !=
      SQLITE_OK) {
    Log("SHARES: Failed to Rename share table to " + newPath);
    return false;
  }
  return true;
}

bool SharesDb::ConvertToUtf8(sqlite3* db) {
  std::vector<std::pair<std::int64_t, std::string>> shares;
  {
    SqlStatement select(db, "SELECT id, path FROM FromMeShares WHERE deleted=0 ORDER BY id;");
    while (select.Step() == SQLITE_ROW) shares.emplace_back(select.Int64(0), select.Text(1));
  }
  for (const auto& [id, oldPath] : shares) {
    const std::string newPath = AnsiToUtf8(oldPath);
    if (newPath != oldPath && !ConvertShareToUtf8(db, id, oldPath, newPath)) return false;
  }

  Log("SHARES: Fixing  FromMePermissions");
  std::vector<std::pair<std::int64_t, std::string>> grants;
  {
    SqlStatement select(db, "SELECT id, groupPermission FROM FromMePermissions;");
    while (select.Step() == SQLITE_ROW) grants.emplace_back(select.Int64(0), select.Text(1));
  }
  std::int64_t fixed = 0;
  for (const auto& [id, principal] : grants) {
    const std::string converted = AnsiToUtf8(principal);
    if (converted == principal) continue;
    if (SQLite3ExecBound(db, "UPDATE FromMePermissions SET groupPermission=?1 WHERE id=?2;", {converted, id}) !=
        SQLITE_OK) {
      return false;
    }
    ++fixed;
  }
  Log("SHARES: Fixed " + Int64ToStdString(fixed) + " FromMePermissions entries");

  Log("SHARES: Fixing  FileHashes");
  const int hashes = ConvertPathsToUtf8(db, "FileHashes");
  if (hashes < 0) return false;
  Log("SHARES: Fixed " + IntToStdString(hashes) + " FileHashes entries");
  Log("SHARES: Conversion complete");
  return true;
}

bool SharesDb::AddFromMesForShares(sqlite3* db) {
  // Rows that the insert trigger made while this upgrade copied shares back
  // carry ids of their own; grants of earlier versions name share ids, so
  // every share gets the FromMes id equal to its own id.
  return SQLite3Exec(db,
                     "DELETE FROM FromMes WHERE type=0;"
                     "INSERT INTO FromMes (id, type, ext_id) SELECT id, 0, id FROM FromMeShares;") == SQLITE_OK;
}
