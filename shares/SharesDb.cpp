#include "shares/SharesDb.h"

#include <ctime>
#include <fstream>
#include <optional>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "platform/AtomicFile.h"
#include "platform/PathJoin.h"
#include "shares/FileHashes.h"
#include "shares/SharesDbSchema.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/ScopedDbLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The file-hash script without its own BEGIN/COMMIT, so that it runs inside
// the caller's transaction (an upgrade).
std::string FileHashesScript() {
  std::string script = FormatHashTableSql("FileHashes");
  const std::string begin = "BEGIN;";
  const std::string commit = "COMMIT;";
  if (script.compare(0, begin.size(), begin) == 0) script.erase(0, begin.size());
  if (script.size() >= commit.size() && script.compare(script.size() - commit.size(), commit.size(), commit) == 0) {
    script.erase(script.size() - commit.size());
  }
  return script;
}

// The id that grants refer to: the item's FromMes row; 0 when the item is not live.
std::int64_t LiveFromMeId(sqlite3* db, const std::string& key, bool album) {
  SqlStatement select(db,
                      album ? "SELECT f.id FROM FromMeAlbums a JOIN FromMes f ON f.type=1 AND f.ext_id=a.id "
                              "WHERE a.name=?1 AND a.deleted=0;"
                            : "SELECT f.id FROM FromMeShares s JOIN FromMes f ON f.type=0 AND f.ext_id=s.id "
                              "WHERE s.path=?1 AND s.deleted=0;",
                      {key});
  return select.Step() == SQLITE_ROW ? select.Int64(0) : 0;
}

bool Exists(sqlite3* db, const std::string& query, const std::vector<SQLite3Value>& values) {
  SqlStatement select(db, query, values);
  return select.Step() == SQLITE_ROW;
}

}  // namespace

SharesDb::SharesDb()
    : m_nLastPurge(Now()),
      m_fileTracker(std::make_shared<ProgressTracker>("fromme_file")),
      m_scanTracker(std::make_shared<ProgressTracker>("fromme_scan")) {}

SharesDb::~SharesDb() = default;

std::string SharesDb::ShareTableName(const std::string& path) { return SqlQuoteIdentifier(path); }

std::string SharesDb::AlbumTableName(const std::string& album) { return SqlQuoteIdentifier("album_" + album); }

std::int64_t SharesDb::GetLastPurge() const {
  MutexLock guard(m_purgeMutex);
  return m_nLastPurge;
}

bool SharesDb::CreateTables(Database& database) {
  m_pDatabase = &database;
  ScopedTransaction transaction(database, "SHARES: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  // Tables of an older version may refuse an index on columns they do not
  // have yet; the upgrade that follows brings them to the current layout.
  CreateTablesLocked(db);
  for (const char* table : {"FileHashes", "FromMes", "FromMeShares", "FromMeAlbums", "FromMePermissions"}) {
    if (!Exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1;", {std::string(table)})) return false;
  }
  return transaction.Commit();
}

bool SharesDb::CreateTablesLocked(sqlite3* db) {
  if (!db) return false;
  bool ok = true;
  for (const std::string& script : {FileHashesScript(), std::string(shares_schema::kFromMes),
                                    std::string(shares_schema::kFromMeShares), std::string(shares_schema::kFromMeAlbums),
                                    std::string(shares_schema::kFromMePermissions)}) {
    if (SQLite3Exec(db, script) != SQLITE_OK) ok = false;
  }
  return ok;
}

bool SharesDb::CreateShareTable(sqlite3* db, std::int64_t id, const std::string& path, bool dropFirst) {
  const std::string table = ShareTableName(path);
  const std::string number = Int64ToStdString(id);
  std::string script;
  if (dropFirst) script += "DROP TABLE IF EXISTS " + table + ";";
  script += "CREATE TABLE IF NOT EXISTS " + table +
            " (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, path TEXT, name TEXT, parent INTEGER, type INTEGER, "
            "size INTEGER, folders INTEGER DEFAULT 0, files INTEGER DEFAULT 0, modifiedTime INTEGER DEFAULT 0, "
            "checksum TEXT, tag TEXT, deleted INTEGER DEFAULT 0, dateAdded INTEGER DEFAULT 0);"
            "CREATE INDEX IF NOT EXISTS " + SqlQuoteIdentifier("IndexFromMeNameParent" + number) + " ON " + table +
            " (name, parent);"
            "CREATE INDEX IF NOT EXISTS " + SqlQuoteIdentifier("IndexFromMeParentDeleted" + number) + " ON " + table +
            " (parent, deleted);";
  return SQLite3Exec(db, script) == SQLITE_OK;
}

bool SharesDb::CreateAlbumTable(sqlite3* db, const std::string& album) {
  return SQLite3Exec(db, "CREATE TABLE IF NOT EXISTS " + AlbumTableName(album) +
                             " (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, path TEXT, "
                             "name TEXT UNIQUE ON CONFLICT IGNORE, size INTEGER, hash TEXT DEFAULT '', "
                             "height INTEGER DEFAULT 0, width INTEGER DEFAULT 0, original INTEGER DEFAULT 1, "
                             "position INTEGER, th_size INTEGER DEFAULT 0, th_modified INTEGER DEFAULT 0, "
                             "modifiedTime INTEGER DEFAULT 0, caption TEXT DEFAULT '', tag TEXT DEFAULT '', "
                             "deleted INTEGER DEFAULT 0, dateAdded INTEGER DEFAULT 0, updated INTEGER DEFAULT 1);") ==
         SQLITE_OK;
}

bool SharesDb::RecreateShareTables(sqlite3* db, bool dropFirst) {
  std::vector<std::pair<std::int64_t, std::string>> shares;
  {
    SqlStatement select(db, "SELECT id, path FROM FromMeShares WHERE deleted=0;");
    if (!select.Ok()) return false;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) shares.emplace_back(select.Int64(0), select.Text(1));
    if (rc != SQLITE_DONE) return false;
  }
  for (const auto& [id, path] : shares) {
    if (!CreateShareTable(db, id, path, dropFirst)) return false;
  }
  return true;
}

bool SharesDb::TableNameTakenIgnoringCase(sqlite3* db, const std::string& name) {
  // Exactly the same name is the item's own table (a share added again).
  return Exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE AND name!=?1;", {name});
}

void SharesDb::AppendPendingStatement(BoundStatement statement) {
  MutexLock guard(m_batchLock);
  m_pendingBatch.push_back(std::move(statement));
}

bool SharesDb::FlushPendingSql() {
  if (!m_pDatabase) return false;
  MutexLock guard(m_batchLock);
  if (m_pendingBatch.empty()) return true;
  std::vector<BoundStatement> batch;
  batch.swap(m_pendingBatch);
  ScopedTransaction transaction(*m_pDatabase, "SHARES:: ");
  if (!RunBoundStatements(transaction.Connection(), batch) || !transaction.Commit()) {
    Log("SHARES:: Pending file-hash statements failed and were rolled back");
    return false;
  }
  return true;
}

void SharesDb::DropDeletedShareTables() {
  // A file whose upgrade failed is left exactly as it was.
  if (!m_pDatabase || !m_bOpened.exchange(false)) return;
  FlushPendingSql();
  {
    ScopedDbLock lock(*m_pDatabase, false);
    sqlite3* db = lock.Connection();
    std::vector<std::string> deleted;
    {
      SqlStatement select(db, "SELECT path FROM FromMeShares WHERE deleted=1;");
      while (select.Step() == SQLITE_ROW) deleted.push_back(select.Text(0));
    }
    for (const std::string& path : deleted) {
      // The row stays until it is purged; only the file table goes.
      if (SQLite3Exec(db, "DROP TABLE IF EXISTS " + ShareTableName(path) + ";") != SQLITE_OK) {
        Log("SHARES:: Could not drop the table of a removed share");
      }
    }
  }
  MutexLock guard(m_purgeMutex);
  m_nLastPurge = Now();
}

bool SharesDb::AddShare(const std::string& key, bool album) {
  if (!m_pDatabase) return false;
  if (key.empty()) {
    Log("SHARES:: Invalid parameters in AddShare!");
    return false;
  }
  ScopedTransaction transaction(*m_pDatabase, "SHARES:: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  const std::string itemTable = album ? "FromMeAlbums" : "FromMeShares";
  const std::string keyColumn = album ? "name" : "path";
  const std::string tableName = album ? "album_" + key : key;

  std::int64_t id = 0;
  bool live = false;
  {
    SqlStatement select(db, "SELECT id, deleted FROM " + itemTable + " WHERE " + keyColumn + "=?1;", {key});
    if (select.Step() == SQLITE_ROW) {
      id = select.Int64(0);
      live = select.Int64(1) == 0;
    }
  }
  if (live) return false;
  if (TableNameTakenIgnoringCase(db, tableName)) {
    Log("SHARES:: AddShare refused: a table of that name in other letter case exists already");
    return false;
  }
  bool ok;
  if (id > 0) {
    ok = SQLite3ExecBound(db, "UPDATE " + itemTable + " SET " + keyColumn + "=?1, deleted=0 WHERE id=?2;",
                          {key, id}) == SQLITE_OK;
  } else {
    ok = SQLite3ExecBound(db, "INSERT INTO " + itemTable + " (" + keyColumn + ") VALUES (?1);", {key}) == SQLITE_OK;
    id = SQLite3LastInsertRowID(db);
  }
  if (!ok) return false;
  ok = album ? CreateAlbumTable(db, key) : CreateShareTable(db, id, key, false);
  return ok && transaction.Commit();
}

bool SharesDb::EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                   bool album) {
  if (!m_pDatabase) return false;
  if (key.empty() || principal.empty()) {
    Log("SHARES:: Invalid parameters in EnableAccessToShare!");
    return false;
  }
  ScopedTransaction transaction(*m_pDatabase, "SHARES:: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  const std::int64_t fromMe = LiveFromMeId(db, key, album);
  if (fromMe <= 0) return false;

  const bool special = permissionType == 0 && (principal == kAllGroups || principal == kPublicShare);
  bool refused = Exists(db, "SELECT 1 FROM FromMePermissions WHERE fromMe=?1 AND groupPermission=?2 AND permissionType=?3;",
                        {fromMe, principal, static_cast<std::int64_t>(permissionType)});
  if (!refused) {
    if (permissionType == 1) {
      refused = !Exists(db, "SELECT 1 FROM Groups WHERE userid=?1;", {principal});
    } else if (special) {
      refused = !Exists(db, "SELECT 1 FROM Groups;", {});
    } else {
      refused = !Exists(db, "SELECT 1 FROM Groups WHERE groupid=?1;", {principal});
    }
  }
  const std::string details = key + ", " + principal + ", " + IntToStdString(permissionType) + ", " +
                              IntToStdString(album ? 1 : 0);
  if (refused) {
    Log("SHARES:: Invalid parameters in EnableAccessToShare: " + details + "!");
    return false;
  }
  Log("SHARES:: Granting Permissions in EnableAccessToShare: " + details);
  if (special && SQLite3ExecBound(db, "DELETE FROM FromMePermissions WHERE fromMe=?1;", {fromMe}) != SQLITE_OK) {
    return false;
  }
  if (SQLite3ExecBound(db,
                       "INSERT INTO FromMePermissions (fromMe, groupPermission, permissionType, dateAdded) "
                       "VALUES (?1, ?2, ?3, ?4);",
                       {fromMe, principal, static_cast<std::int64_t>(permissionType), Now()}) != SQLITE_OK) {
    return false;
  }
  return transaction.Commit();
}

bool SharesDb::GetSharedFoldersForUser(std::vector<std::string>* folders, const std::string& principal,
                                       bool principalIsUser) {
  if (!folders) {
    Log("SHARES:: Invalid parameters in GetSharedFolders!");
    return false;
  }
  if (!m_pDatabase) return false;
  static const std::string kBase =
      "SELECT s.path FROM FromMeShares s JOIN FromMes f ON f.type=0 AND f.ext_id=s.id "
      "JOIN FromMePermissions p ON p.fromMe=f.id WHERE s.deleted=0 AND ";
  static const std::string kUserRule =
      "((p.permissionType=0 AND p.groupPermission='_quorvel_public_share_') OR "
      "(EXISTS (SELECT 1 FROM Contacts c WHERE c.userid=?1 AND c.status!=0) AND "
      "((p.permissionType=1 AND p.groupPermission=?1) OR "
      "(p.permissionType=0 AND p.groupPermission='_all_groups_') OR "
      "(p.permissionType=0 AND p.groupPermission IN (SELECT groupid FROM Groups WHERE userid=?1)))))";
  static const std::string kGroupRule =
      "p.permissionType=0 AND (p.groupPermission='_quorvel_public_share_' OR "
      "(?1!='_quorvel_public_share_' AND (p.groupPermission='_all_groups_' OR p.groupPermission=?1)))";
  ScopedDbLock lock(*m_pDatabase, true);
  SqlStatement select(lock.Connection(),
                      kBase + (principalIsUser ? kUserRule : kGroupRule) + " GROUP BY s.id ORDER BY s.id;", {principal});
  if (!select.Ok()) return false;
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) folders->push_back(select.Text(0));
  return rc == SQLITE_DONE;
}

bool SharesDb::CreateGroupShareFolder(const std::string& root, const std::string& group) {
  if (!m_pDatabase || root.empty() || group.empty()) return false;
  // Group names come from the service.
  const std::optional<std::string> folder = platform::JoinUnder(root, group);
  if (!folder) {
    Log("SHARES:: The group name cannot name a folder below " + root + "; no group folder made");
    return false;
  }
  if (!EnsureDirectory(*folder)) {
    Log("SHARES:: Could not create the group folder " + *folder);
    return false;
  }
  const std::string readme = *folder + "/readme.txt";
  if (!platform::WriteFileAtomically(readme, "Place files here to share with the " + group + " group.", 0644)) {
    Log("SHARES:: Could not write " + readme);
  }
  // A share of this folder made earlier counts: the grant is what matters.
  AddShare(*folder, false);
  if (!EnableAccessToShare(*folder, group, 0, false)) {
    Log("SHARES:: The group folder " + *folder + " could not be granted to its group");
    return false;
  }
  return true;
}
