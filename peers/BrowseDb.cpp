// The browse database's tables and their upgrade from every older schema
// version, run as one transaction with its version stamp.
#include "peers/BrowseDb.h"

#include <string>

#include "base/Logger.h"
#include "peers/BrowseDbSchema.h"
#include "settings/SettingsStore.h"
#include "settings/UserSettingsKeys.h"
#include "shares/FileHashes.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/SchemaUpgrade.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

constexpr const char* kLogPrefix = "BROWSE: ";

bool RunIndexes(sqlite3* db) {
  bool ok = true;
  for (const char* index : browse_schema::kBrowseDataIndexes) {
    if (SQLite3Exec(db, index) != SQLITE_OK) ok = false;
  }
  return ok;
}

}  // namespace

BrowseDb::BrowseDb()
    : m_fileTracker(std::make_shared<ProgressTracker>("tome_file")),
      m_scanTracker(std::make_shared<ProgressTracker>("tome_scan")) {}

BrowseDb::~BrowseDb() = default;

bool BrowseDb::CreateTablesLocked(sqlite3* db) {
  bool ok = true;
  for (const std::string& script :
       {std::string(browse_schema::kBrowseDataTable), FormatHashTableDdl(browse_schema::kToMeFileHashes),
        std::string(browse_schema::kBrowseAlbums)}) {
    if (SQLite3Exec(db, script) != SQLITE_OK) ok = false;
  }
  return ok;
}

bool BrowseDb::CreateTables(Database& database) {
  m_pDatabase = &database;
  ScopedTransaction transaction(database, kLogPrefix);
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  // An older table may lack the columns of some indexes; the upgrade that
  // follows adds them and makes the indexes then.
  CreateTablesLocked(db);
  RunIndexes(db);
  for (const char* table : {"BrowseData", browse_schema::kToMeFileHashes, "BrowseAlbums"}) {
    if (!HasTable(db, table)) return false;
  }
  if (SQLite3Exec(db, browse_schema::kBrowseDataTriggers) != SQLITE_OK) return false;
  return transaction.Commit();
}

bool BrowseDb::RebuildToMeFileHashes(sqlite3* db) {
  return SQLite3Exec(db, "DROP TABLE IF EXISTS ToMeFileHashes;") == SQLITE_OK && CreateTablesLocked(db);
}

bool BrowseDb::Open(bool fresh) {
  if (!m_pDatabase) return false;
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  if (!settings) {
    Log("BROWSE: No settings store to keep the version in");
    return false;
  }
  if (fresh && !settings->SetBrowseVersion()) return false;

  SchemaUpgrade upgrade;
  upgrade.logPrefix = kLogPrefix;
  upgrade.name = "Browse DB";
  upgrade.versionKey = UserSettingsKeys::kBrowseVersion;
  upgrade.currentVersion = kSchemaVersion;
  upgrade.steps = {
      {0, 1, "Version 0,1,4->2 changes: Rebuilding BrowseData table",
       [](sqlite3* db) { return SQLite3Exec(db, "DROP TABLE IF EXISTS BrowseData;") == SQLITE_OK; }},
      {0, 2, "Version 2->3 changes: Rebuilding ToMeFileHashes table",
       [this](sqlite3* db) { return RebuildToMeFileHashes(db); }},
      {0, 3, "Version 3->4 changes: Adding dateAdd to BrowseData",
       [](sqlite3* db) { return AddColumn(db, "BrowseData", "dateAdd INTEGER DEFAULT 0", "dateAdd"); }},
      {0, 4, "Version 4->5 changes: Converting ToMeFileHashes to UTF8",
       [](sqlite3* db) { return ConvertPathsToUtf8(db, browse_schema::kToMeFileHashes) >= 0; }},
      {0, 5, "Version 5->6 changes: Adding updated to ToMeFileHashes",
       [](sqlite3* db) { return AddColumn(db, "ToMeFileHashes", "updated INTEGER DEFAULT 1", "updated"); }},
      {0, 6, "Version 6->7 changes: Adding BrowseAlbums table and restoring albums",
       [this](sqlite3* db) {
         return SQLite3Exec(db, browse_schema::kBrowseAlbums) == SQLITE_OK && RestoreAlbumsOn(db);
       }},
      {0, 7, "Version 7->8 changes: Adding subscribeLevel column to BrowseData",
       [](sqlite3* db) { return AddColumn(db, "BrowseData", "subscribeLevel INTEGER DEFAULT 0", "subscribeLevel"); }},
  };
  // Indexes that the older layout could not take are made now.
  upgrade.finish = [this](sqlite3* db) {
    return CreateTablesLocked(db) && RunIndexes(db) &&
           SQLite3Exec(db, browse_schema::kBrowseDataTriggers) == SQLITE_OK;
  };
  return RunSchemaUpgrade(*m_pDatabase, *settings, upgrade) != SchemaUpgradeResult::kFailed;
}

void BrowseDb::Close() {
  // The hash rows computed last are written and their changes applied
  // before the file goes; events of this user's folders mean nothing to the
  // next one signed in.
  PurgeDeletedHashes();
  m_changeQueue.Clear();
  MutexLock guard(m_changedHashesMutex);
  m_changedHashes.clear();
}
