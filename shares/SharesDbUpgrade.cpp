// Opening the shares tables: the group folders of a new database and the
// upgrade from every older schema version. The whole upgrade is one
// transaction that also stores the new version, so a failed step leaves the
// database exactly as it was (shares and grants included) and the next open
// tries again.
#include <string>

#include "base/Logger.h"
#include "base/Text.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "shares/SharesDbSchema.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

bool HasColumn(sqlite3* db, const std::string& table, const std::string& column) {
  SqlStatement info(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name=?2;", {table, column});
  return info.Step() == SQLITE_ROW;
}

bool HasTable(sqlite3* db, const std::string& table) {
  SqlStatement info(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1;", {table});
  return info.Step() == SQLITE_ROW;
}

// A column that an earlier step (or table creation) already gave the table
// counts as added: the step's aim is met.
bool AddColumn(sqlite3* db, const std::string& table, const std::string& definition, const std::string& column) {
  if (HasColumn(db, table, column)) return true;
  return SQLite3Exec(db, "ALTER TABLE " + table + " ADD " + definition + ";") == SQLITE_OK;
}

}  // namespace

bool SharesDb::Open(bool fresh) {
  if (!m_pDatabase) return false;
  SettingsStore& settings = m_pDatabase->GetSettings();
  if (fresh) {
    const std::string fromMe = settings.GetFromMeDir();
    if (!fromMe.empty()) {
      for (const char* group : {"Contacts", "Friends", "Work"}) CreateGroupShareFolder(fromMe, group);
    }
    settings.SetSharesVersion();
  }

  const int version = settings.GetSharesVersion();
  bool ok;
  if (version >= kSchemaVersion) {
    ScopedTransaction transaction(*m_pDatabase, "SHARES: ");
    ok = RecreateShareTables(transaction.Connection(), false) && transaction.Commit();
  } else {
    ok = RunUpgrade(version);
  }
  m_bOpened = ok;
  return ok;
}

bool SharesDb::RunUpgrade(int version) {
  SettingsStore& settings = m_pDatabase->GetSettings();
  Log("SHARES: Incorrect Shares DB version detected: " + IntToStdString(version));
  ScopedTransaction transaction(*m_pDatabase, "SHARES: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;

  bool ok = true;
  bool rebuilt = false;
  if (version < 0) {
    Log("SHARES: Unknown Shares DB version: " + IntToStdString(version));
  } else {
    if (version <= 4) {
      Log("SHARES: Version 0,1,2,3,4->5 changes: Rebuilding FileHashes, FromMeShares tables, dropping Settings table");
      ok = RebuildSharesTable(db) && CreateTablesLocked(db);
      rebuilt = true;
    }
    if (ok && version <= 5) {
      Log("SHARES: Version 5->6 changes: Adding dateAdded to FromMePermissions");
      ok = AddColumn(db, "FromMePermissions", "dateAdded INTEGER DEFAULT 1", "dateAdded");
    }
    if (ok && version <= 6) ok = ConvertToUtf8(db);
    if (ok && version <= 7) {
      Log("SHARES: Version 7->8 changes: Adding updated to FileHashes");
      ok = AddColumn(db, "FileHashes", "updated INTEGER DEFAULT 1", "updated");
    }
    if (ok && version <= 8) {
      Log("SHARES: Version 8->9 changes: Adding FromMes table");
      ok = AddFromMesForShares(db) && ImportLegacyAlbums();
    }
  }
  // Indexes that the older layout could not take are made now.
  ok = ok && CreateTablesLocked(db) && RecreateShareTables(db, rebuilt);
  if (ok) {
    // Written on this thread's connection, so it commits or rolls back with the steps.
    settings.SetSharesVersion();
    SqlStatement check(db, "SELECT int_value FROM UserSettings WHERE key='shares_v';");
    ok = check.Step() == SQLITE_ROW && check.Int64(0) == kSchemaVersion;
  }
  if (!ok || !transaction.Commit()) {
    Log("SHARES: Upgrade failed and was rolled back; the version stays " + IntToStdString(version));
    return false;
  }
  Log("SHARES: Finished upgrading to version " + IntToStdString(kSchemaVersion));
  return true;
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

bool SharesDb::ConvertToUtf8(sqlite3* db) {
  std::vector<std::pair<std::int64_t, std::string>> shares;
  {
    SqlStatement select(db, "SELECT id, path FROM FromMeShares WHERE deleted=0;");
    while (select.Step() == SQLITE_ROW) shares.emplace_back(select.Int64(0), select.Text(1));
  }
  for (const auto& [id, oldPath] : shares) {
    const std::string newPath = AnsiToUtf8(oldPath);
    if (newPath == oldPath) continue;
    Log("SHARES: Updating FromMeShares character set of " + newPath);
    if (SQLite3ExecBound(db, "UPDATE FromMeShares SET path=?1 WHERE id=?2;", {newPath, id}) != SQLITE_OK) {
      Log("SHARES: Failed to modify FromMeShares character set of " + newPath);
      return false;
    }
    if (sqlite3_changes(db) == 0) Log("SHARES: Failed to modify FromMeShares character set of " + newPath + " no rows updated");
    if (!HasTable(db, oldPath)) continue;  // made at the end of the upgrade
    Log("SHARES: Renaming share table to " + newPath);
    if (TableNameTakenIgnoringCase(db, newPath) ||
        SQLite3Exec(db, "ALTER TABLE " + ShareTableName(oldPath) + " RENAME TO " + ShareTableName(newPath) + ";") !=
            SQLITE_OK) {
      Log("SHARES: Failed to Rename share table to " + newPath);
      return false;
    }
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
  std::vector<std::pair<std::int64_t, std::string>> hashes;
  {
    SqlStatement select(db, "SELECT id, path FROM FileHashes;");
    while (select.Step() == SQLITE_ROW) hashes.emplace_back(select.Int64(0), select.Text(1));
  }
  fixed = 0;
  for (const auto& [id, path] : hashes) {
    const std::string converted = AnsiToUtf8(path);
    if (converted == path) continue;
    if (SQLite3ExecBound(db, "UPDATE FileHashes SET path=?1 WHERE id=?2;", {converted, id}) != SQLITE_OK) return false;
    ++fixed;
  }
  Log("SHARES: Fixed " + Int64ToStdString(fixed) + " FileHashes entries");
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
