#pragma once
// The user's own side of the database ("FromMe"): shared folders and albums,
// one file table per shared folder, the hashes of shared files and the grants
// that say who may see each share or album. Created and upgraded when a
// user's database opens; deleted shares lose their tables when it closes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ProgressTracker.h"
#include "shares/SharesController.h"
#include "storage/BoundStatement.h"
#include "storage/DatabaseTable.h"
#include "storage/SQLite3Access.h"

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

  // The controller that watches folders and runs share tasks; set by its
  // owner before the database opens. Without one, folders are shared but
  // neither watched nor scanned (logged).
  void SetController(SharesController* controller) { m_pController = controller; }

  // --- Shares, albums and grants ---
  // An item is a shared folder (key: its full local path, absolute and
  // without empty, "." or ".." components) or, with album set, an album
  // (key: its name). An item is live while its row is not marked deleted.
  //
  // Adds the item or makes a removed one live again (keeping its id). False
  // when it is live already, the key cannot be used, or its table name equals
  // another table's name ignoring case (SQLite table names ignore case).
  bool AddShare(const std::string& key, bool album);
  // Revokes every grant of the live item and marks it removed; a share's
  // table stays until the database closes, an album's table is dropped.
  // False (logged) when there is no such live item or a step failed.
  bool RemoveShare(const std::string& key, bool album);
  // Grants the live item to principal: with permissionType 0 a group name,
  // kAllGroups or kPublicShare; with 1 a user id. The group, or a group of
  // the user, must exist; kAllGroups and kPublicShare replace every other
  // grant of the item. The friends who may see the item only now are
  // flagged for a share notification. False when refused or failed.
  bool EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType, bool album);
  // Revokes that grant. False when the item is not live, it had no such
  // grant, or a step failed.
  bool DisableAccessToShare(const std::string& key, const std::string& principal, int permissionType, bool album);
  // Makes root/<group> with a readme (an existing one is kept as it is),
  // shares it, grants it to the group, and has it watched and scanned.
  // False when the name cannot name a folder below root or a step failed.
  bool CreateGroupShareFolder(const std::string& root, const std::string& group);

  // --- Who may see what ---
  // A user may see a live item granted to the public; or, while the user is
  // a contact whose status is not 0, one granted to the user, to a group
  // the user is in, or to all groups. A group may see a live item granted
  // to the public, to all groups or to that group; the public principal
  // (kPublicShare) only what is granted to the public.
  //
  // Paths of all live shares, in share-id order.
  bool GetSharedFolders(std::vector<std::string>* folders);
  // Paths of the live shares that the principal may see, in share-id order.
  bool GetSharedFoldersForUser(std::vector<std::string>* folders, const std::string& principal, bool principalIsUser);
  // For a share, key is the name friends know it by (GetFriendShareName);
  // for an album, its name.
  bool IsSharedWithUser(const std::string& key, const std::string& principal, bool principalIsUser, bool album);
  // The principals of the live item's grants of that type, in grant order.
  bool GetAccessInfoForFolder(const std::string& key, int permissionType, bool album, std::vector<std::string>* out);
  // Whether the live item has any grant.
  bool HasAnyPermission(const std::string& key, bool album);
  // When the user was first granted the item by name (a user grant, a grant
  // to a group of the user, to all groups or to the public, whatever the
  // contact status); 0 when no grant names the user.
  std::int64_t GetSharedSince(const std::string& userId, const std::string& key, bool album);
  // Adds the contacts who may see the live item. False when the query failed.
  bool CollectUsersWithAccess(const std::string& key, std::set<std::string>& users, bool album);

  // --- Shares as friends see them ---
  struct FriendShare {
    std::int64_t id = 0;      // FromMeShares id
    std::int64_t fromMe = 0;  // the id grants refer to
    std::string path;         // local path
    std::string name;         // the name friends see (AssignFriendShareNames)
  };
  // The live shares in share-id order with their names.
  std::vector<FriendShare> GetFriendShares();
  // The name friends see the live share under; "" when it is not live.
  std::string GetFriendShareName(const std::string& sharePath);
  // The local path of the file that a friend asks for by the name friends
  // know it by (share name, backslash, path inside the share): a live file
  // row of a live share that the user may see (any live share when userId
  // is empty, for the user's own look-ups), lying below the share's folder
  // on the disk. "" (logged) for anything else.
  std::string GetSharedFilePathFromFilename(const std::string& fileName, const std::string& userId);
  // The text the share picker shows for a local folder: " type=\"destination\" "
  // (the download folder), " unshared=\"0\" type=\"shared\" " or
  // " unshared=\"1\" type=\"shared\" " (a live share with or without grants),
  // "both" for a share that is the download folder too; "" otherwise.
  std::string IsFolderSharedOrDestination(const std::string& folder);

  // --- Totals for the statistics ---
  // Over the live shares that do not lie inside another live share: every
  // share folder counts as a folder besides those below it.
  bool GetTotals(std::int32_t& folders, std::int32_t& files, std::int64_t& bytes);
  // The stored totals of one live share; all 0 (and false) when it is not live.
  bool GetShareTotals(const std::string& sharePath, std::int32_t& folders, std::int32_t& files, std::int64_t& bytes);

  std::shared_ptr<ProgressTracker> GetFileTracker() const { return m_fileTracker; }
  std::shared_ptr<ProgressTracker> GetScanTracker() const { return m_scanTracker; }
  std::int64_t GetLastPurge() const;
  Database* GetDatabase() const { return m_pDatabase; }

  // Table names as SQL identifiers.
  static std::string ShareTableName(const std::string& path);
  static std::string AlbumTableName(const std::string& album);
  // The path a share's table stores for an entry: the folder's own name, a
  // backslash, and the entry's path inside the share with backslashes.
  static std::string ShareTablePath(const std::string& sharePath, const std::vector<std::string>& inside);
  // The statement that finds a live file row of a share table by its path
  // (?1); answered from the table's path index.
  static std::string FileRowByPathSql(const std::string& sharePath);

 private:
  bool CreateTablesLocked(sqlite3* db);
  bool CreateShareTable(sqlite3* db, std::int64_t id, const std::string& path, bool dropFirst);
  bool CreateAlbumTable(sqlite3* db, const std::string& album);
  bool RecreateShareTables(sqlite3* db, bool dropFirst);
  bool TableNameTakenIgnoringCase(sqlite3* db, const std::string& name);

  // The FromMes id of the live item; 0 when it is not live.
  static std::int64_t LiveFromMeId(sqlite3* db, const std::string& key, bool album);

  // Visibility, on the caller's connection and lock.
  // The keys of the live items of one kind that the principal (?1) may see,
  // in id order; with oneItem, only the item whose FromMes id is ?2.
  static std::string BuildVisibilityQuery(bool principalIsUser, bool album, bool oneItem);
  bool CollectColumn(sqlite3* db, const std::string& query, const std::vector<SQLite3Value>& values,
                     std::vector<std::string>* out);
  bool MaySee(sqlite3* db, std::int64_t fromMe, const std::string& principal, bool principalIsUser, bool album);
  bool ContactsWhoMaySee(sqlite3* db, std::int64_t fromMe, std::set<std::string>& users);
  std::vector<FriendShare> FriendShares(sqlite3* db);
  // Sets valid_browse = -1 for the contacts whose listing must be sent whole.
  bool MarkForFullBrowse(sqlite3* db, const std::set<std::string>& users);
  // Marks the viewers of each share whose friend name differs between the two lists.
  bool MarkRenamedShares(sqlite3* db, const std::vector<FriendShare>& before, const std::vector<FriendShare>& after);
  bool NotifyShare(const std::set<std::string>& users);
  // Runs change on the live item in one transaction, then gives a full
  // listing to the contacts who may no longer see it (shares only) and a
  // share notification to those who may see it only now. change returns
  // false (having logged why) to roll everything back.
  using AccessChange = std::function<bool(sqlite3* db, std::int64_t fromMe)>;
  bool ChangeAccess(const std::string& key, bool album, const std::string& operation, const AccessChange& change);
  bool GrantRefused(sqlite3* db, std::int64_t fromMe, const std::string& principal, int permissionType);

  bool RebuildSharesTable(sqlite3* db);
  bool ConvertToUtf8(sqlite3* db);
  bool ConvertShareToUtf8(sqlite3* db, std::int64_t id, const std::string& oldPath, const std::string& newPath);
  bool AddFromMesForShares(sqlite3* db);
  bool ImportLegacyAlbums();
  bool AddLegacyAlbumImage(const std::string& album, const std::string& path, std::string& itemName);

  Mutex m_batchLock;
  std::vector<BoundStatement> m_pendingBatch GUARDED_BY(m_batchLock);
  Database* m_pDatabase = nullptr;
  std::atomic<SharesController*> m_pController{nullptr};
  std::atomic<bool> m_bOpened{false};  // Open succeeded: the tables have the current layout
  mutable Mutex m_purgeMutex;
  std::int64_t m_nLastPurge GUARDED_BY(m_purgeMutex) = 0;
  std::shared_ptr<ProgressTracker> m_fileTracker;
  std::shared_ptr<ProgressTracker> m_scanTracker;
};
