/*
 * Moves a family of tables to its current version inside one ScopedTransaction. The exclusive lock
 * comes before the version is read, so no other thread can upgrade between the check and the
 * steps. The catalogue queries let a step ask what the tables already have before changing them.
 */
#include "storage/SchemaUpgrade.h"

#include "base/Logger.h"
#include "base/Text.h"
#include "storage/SQLite3Access.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

SchemaUpgradeResult RunSchemaUpgrade(Database& database, SchemaVersions& versions, const SchemaUpgrade& upgrade) {
  ScopedTransaction transaction(database, upgrade.logPrefix);
  sqlite3* db = transaction.Connection();
  if (!db) return SchemaUpgradeResult::kFailed;
  const int version = versions.GetVersion(upgrade.versionKey);
  if (version >= upgrade.currentVersion) {
    // Ends the savepoint here, so the destructor does not log a rollback.
    transaction.Commit();  // nothing was written
    return SchemaUpgradeResult::kCurrent;
  }

  Log(upgrade.logPrefix + "Incorrect " + upgrade.name + " version detected: " + IntToStdString(version));
  bool ok = true;
  if (version < 0) {
    Log(upgrade.logPrefix + "Unknown " + upgrade.name + " version: " + IntToStdString(version));
  } else {
    for (const SchemaStep& step : upgrade.steps) {
      // Compares with the version read at the start, not one advanced by earlier steps: at version
      // 3, steps [0,3] and [2,5] both run, while [4,5] is skipped.
      if (version < step.firstVersion || version > step.lastVersion) continue;
      if (!step.logLine.empty()) Log(upgrade.logPrefix + step.logLine);
      if (!step.run(db)) {
        ok = false;
        break;
      }
    }
  }
  // After a failed step the short-circuit skips both the finishing hook and the stamp.
  ok = ok && (!upgrade.finish || upgrade.finish(db));
  ok = ok && versions.SetVersion(upgrade.versionKey, upgrade.currentVersion);
  if (!ok || !transaction.Commit()) {
    Log(upgrade.logPrefix + "Upgrade failed and was rolled back; the version stays " + IntToStdString(version));
    return SchemaUpgradeResult::kFailed;
  }
  Log(upgrade.logPrefix + "Finished upgrading to version " + IntToStdString(upgrade.currentVersion));
  return SchemaUpgradeResult::kUpgraded;
}

bool HasTable(sqlite3* db, const std::string& table) {
  SqlStatement info(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1;", {table});
  return info.Step() == SQLITE_ROW;
}

bool HasColumn(sqlite3* db, const std::string& table, const std::string& column) {
  SqlStatement info(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name=?2;", {table, column});
  return info.Step() == SQLITE_ROW;
}

bool AddColumn(sqlite3* db, const std::string& table, const std::string& definition, const std::string& column) {
  if (HasColumn(db, table, column)) return true;
  // Only the table name is quoted; definition enters the SQL as written and must define the same
  // column that the check looked for.
  return SQLite3Exec(db, "ALTER TABLE " + SqlQuoteIdentifier(table) + " ADD " + definition + ";") == SQLITE_OK;
}
