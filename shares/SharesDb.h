#pragma once
// The user's own side of the database ("FromMe"): shared folders and albums,
// one file table per shared folder, the hashes of shared files and the grants
// that say who may see each share or album. Created and upgraded when a
// user's database opens; deleted shares lose their tables when it closes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ProgressTracker.h"
#include "storage/BoundStatement.h"
#include "storage/DatabaseTable.h"

struct sqlite3;

class SharesDb : public DatabaseTable {
 public:
  static constexpr DatabaseSlot kSlot = DatabaseSlot::kShares;
  static constexpr int kSchemaVersion = 9;
  static constexpr const char* kAllGroups = "_all_groups_";
  static constexpr const char* kPublicShare = "_quorvel_public_share_";

  SharesDb();
  ~SharesDb() override;
  SharesDb(const SharesDb&) = delete;
  SharesDb& operator=(const SharesDb&) = delete;

  const char* TableName() const override { return "FromMeShares"; }
  // Remembers the database and creates every table that does not exist yet.
  bool CreateTables(Database& database) override;
  // Initial content and upgrade. A new file (neither the user's file nor an
  // older shares.db existed) gets the group folders. False when the upgrade
  // failed: it is then rolled back as a whole and the stored version stays.
  bool Open(const DatabaseOpenInfo& info) override;
  void Close() override { DropDeletedShareTables(); }

  static int SchemaVersion() { return kSchemaVersion; }

  // The file-hash update queues its writes here; FlushPendingSql runs them
  // as one transaction (all or nothing).
  void AppendPendingStatement(BoundStatement statement);
  bool FlushPendingSql();
  void DropDeletedShareTables();

  // An item is a shared folder (key: its full path) or, with album set, an
  // album (key: its name). True when a row was inserted or undeleted and its
  // table created. A key whose table name equals another table's name
  // ignoring case is refused: SQLite table names ignore case.
  bool AddShare(const std::string& key, bool album);
  // A grant of principal (group name, kAllGroups, kPublicShare with type 0;
  // a user id with type 1) on a live item.
  bool EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType, bool album);
  // Paths of the live shares that the principal (a user or a group) may see, in share order.
  bool GetSharedFoldersForUser(std::vector<std::string>* folders, const std::string& principal, bool principalIsUser);
  // Makes root/group with a readme, shares it and grants it to the group.
  // False when the group's name cannot name a folder below root, or a step failed.
  bool CreateGroupShareFolder(const std::string& root, const std::string& group);

  std::shared_ptr<ProgressTracker> GetFileTracker() const { return m_fileTracker; }
  std::shared_ptr<ProgressTracker> GetScanTracker() const { return m_scanTracker; }
  std::int64_t GetLastPurge() const;
  Database* GetDatabase() const { return m_pDatabase; }

  // Table names as SQL identifiers.
  static std::string ShareTableName(const std::string& path);
  static std::string AlbumTableName(const std::string& album);

 private:
  bool CreateTablesLocked(sqlite3* db);
  bool CreateShareTable(sqlite3* db, std::int64_t id, const std::string& path, bool dropFirst);
  bool CreateAlbumTable(sqlite3* db, const std::string& album);
  bool RecreateShareTables(sqlite3* db, bool dropFirst);
  bool TableNameTakenIgnoringCase(sqlite3* db, const std::string& name);

  bool RebuildSharesTable(sqlite3* db);
  bool ConvertToUtf8(sqlite3* db);
  bool ConvertShareToUtf8(sqlite3* db, std::int64_t id, const std::string& oldPath, const std::string& newPath);
  bool AddFromMesForShares(sqlite3* db);
  bool ImportLegacyAlbums();
  bool AddLegacyAlbumImage(const std::string& album, const std::string& path, std::string& itemName);

  Mutex m_batchLock;
  std::vector<BoundStatement> m_pendingBatch GUARDED_BY(m_batchLock);
  Database* m_pDatabase = nullptr;
  std::atomic<bool> m_bOpened{false};  // Open succeeded: the tables have the current layout
  mutable Mutex m_purgeMutex;
  std::int64_t m_nLastPurge GUARDED_BY(m_purgeMutex) = 0;
  std::shared_ptr<ProgressTracker> m_fileTracker;
  std::shared_ptr<ProgressTracker> m_scanTracker;
};
