#pragma once
// The user's own side of the database ("FromMe"): shared folders and albums,
// one file table per shared folder, the hashes of shared files and the grants
// that say who may see each share or album. Created and upgraded when a
// user's database opens; deleted shares lose their tables when it closes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Mutex.h"
#include "base/ProgressTracker.h"
#include "shares/AlbumInfo.h"
#include "shares/MediaFolder.h"
#include "shares/ChangeQueue.h"
#include "shares/FileHashRow.h"
#include "shares/FileHashes.h"
#include "shares/HashAhead.h"
#include "shares/HashSizeKey.h"
#include "shares/ScanBatch.h"
#include "shares/ScanPassClock.h"
#include "shares/SearchResultRow.h"
#include "shares/SharesController.h"
#include "storage/BoundStatement.h"
#include "storage/DatabaseTable.h"
#include "storage/SQLite3Access.h"

namespace Halcor {
class Thread;
}

struct sqlite3;
struct FolderEntry;
class ScanHashes;
struct ScanContext;
struct ShareRow;
struct StoredHash;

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
  // as one transaction (all or nothing) and then hands on the content whose
  // availability they change.
  void AppendPendingStatement(BoundStatement statement, std::vector<HashSizeKey> changed = {});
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
  // Adds the item or makes a removed one live again (keeping its id).
  // kSharedAlready (logged once, nothing changed) when it is live already;
  // kFailed when the key cannot be used, its table name equals another
  // table's name ignoring case (SQLite table names ignore case) or a step failed.
  enum class AddShareResult { kAdded, kSharedAlready, kFailed };
  AddShareResult TryAddShare(const std::string& key, bool album);
  // The same; true only when the item was added.
  bool AddShare(const std::string& key, bool album) { return TryAddShare(key, album) == AddShareResult::kAdded; }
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
  static constexpr const char* kGroupReadmeName = "readme.txt";
  // Makes root/<group> with a readme (an existing one is kept as it is),
  // shares it, grants it to the group, and has it watched and scanned. When
  // that folder is shared with others already, "<group> (2)" and so on.
  // A group the user makes (kNewGroup) also passes over a folder that holds
  // anything but its readme: the files left there (by a removed group of
  // that name, say) are never shown to the new group. False when the name
  // cannot name a folder below root or a step failed.
  enum class GroupFolderUse { kReuse, kNewGroup };
  bool CreateGroupShareFolder(const std::string& root, const std::string& group,
                              GroupFolderUse use = GroupFolderUse::kReuse);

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
  // row of a live share that the user may see, lying below the share's
  // folder on the disk. "" (logged) for anything else, an empty user id
  // included: it names nobody.
  std::string GetSharedFilePathFromFilename(const std::string& fileName, const std::string& userId);
  // The same for the user's own look-ups: any live share.
  std::string GetOwnSharedFilePath(const std::string& fileName);
  // The answer to a friend's request for a file of the size its listing
  // gave: the path with code 0; code -2 when the name is refused as above
  // or names no regular file on the disk; code -3 when the file's size on
  // the disk is another (the index is out of date).
  struct FileRequestAnswer {
    std::string path;  // "" unless the code is 0
    int code = 0;
  };
  FileRequestAnswer AnswerFileRequest(const std::string& fileName, const std::string& userId,
                                      std::int64_t requestedSize);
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

  // --- Scanning and change events ---
  // The passes run on the shares worker's thread, one at a time, and end
  // early (false) when that thread is told to stop. Share tables hold the
  // paths friends ask by ("Photos\2008\a.jpg"); FileHashes holds local
  // paths with the last-write time in nanoseconds.
  //
  // Hashes a file's content; ComputeFileChecksum unless replaced (tests
  // count and fail hashes with it). Set before passes run.
  using FileChecksumFunction = std::function<int(const std::string& path, std::string& checksum,
                                                 const std::shared_ptr<ProgressTracker>& tracker)>;
  void SetFileChecksumFunction(FileChecksumFunction function);
  // Told of content whose local availability changed (the browse side).
  void SetChangedHashCallback(ChangedHashCallback callback);

  // Queues an event for the next update pass; a second event for a queued
  // path only changes the queued one's kind ("shared folder added" is never
  // merged). False when dropped: null, or a wake-up.
  bool QueueChangeEvent(std::shared_ptr<ChangeEvent> event);
  std::size_t QueuedChangeCount() const;
  // Applies the queued events in order, then purges old deleted rows when a
  // purge is due and asks for a pass over the download folder. A stop puts
  // the events not yet applied back into the queue.
  bool ProcessQueuedChanges(bool showHidden);
  // Brings every live share's table and FileHashes in line with the disk.
  // Each share's changes are one transaction; a stop leaves the share being
  // scanned exactly as it was and marks no file hash deleted.
  bool RescanAll(bool showHidden);
  // Applies one event to each live share that holds its path (nested shares
  // each get it). False only when a stop ended it.
  bool ApplyChangeEvent(const ChangeEvent& event, bool showHidden);
  // Fills row.checksum: the stored one when size and last-write time equal
  // those stored with it, else the file's MD5. The file-hash row's write
  // waits in the pending batch. Results as ComputeFileChecksum's; also 1 when
  // the file changed while it was hashed (it is being written), and 2
  // without a database.
  int UpdateFileHash(FileHashRow& row);

  // Deletes rows marked deleted before valid_browse, which moves up to five
  // days ago (never back), and file hashes deleted more than five days ago.
  bool PurgeDeletedRows();

  // --- The listing friends browse, and search ---
  // Whether a friend who last browsed at lastBrowse (-1: never) may be sent
  // only what changed since: not when the contact (or all contacts, through
  // the valid_browse setting) lost sight of something or deletions were
  // purged after that time.
  bool IsIncrementalBrowseAllowed(std::int64_t lastBrowse, const std::string& userId);
  // The whole answer to a browse request, one line per piece: the response
  // line (its browseTime taken before any row is read and before the start
  // of a running scan pass, so nothing written during the answer or
  // committed by that pass is missed by the next one), the body, the end line.
  bool GenerateBrowseAnswer(const std::string& userId, std::int64_t lastBrowse, const std::string& uuid,
                            std::vector<std::string>& out);
  // The body: one element per share the friend may see, in natural order of
  // the names friends see; sets incremental.
  bool GenerateBrowseXML(const std::string& userId, std::vector<std::string>& out, std::int64_t lastBrowse,
                         const std::string& uuid, bool& incremental);
  // One share's element.
  bool GenerateBrowseXMLForFolder(const std::string& sharePath, std::vector<std::string>* out,
                                  std::int64_t lastBrowse, bool incremental, std::int64_t sharedSince);
  // The lines of a folder row's children (0: the share's own) and its end
  // line. listAll: every live child besides those changed after lastBrowse.
  // treePathBytes: the length of the folder's path in the friend's tree
  // ("share\\folder"). Entries friends' readers would refuse are left out,
  // with the live files and folders they hold added to leftOut.
  struct LeftOut {
    std::int64_t files = 0;
    std::int64_t folders = 0;
  };
  bool WriteBrowseChildren(sqlite3* db, const std::string& sharePath, std::int64_t folderId, std::int64_t lastBrowse,
                           bool incremental, bool listAll, std::int64_t sharedSince, std::size_t treePathBytes,
                           LeftOut& leftOut, std::vector<std::string>& out);
  // The live files of the shares the friend may see whose path matches the
  // query (FTS, enhanced query syntax), at most the search_result_limit
  // setting (default 1,000). One search runs at a time. False when the
  // query failed (nothing appended) or there is no database.
  bool GenerateSearchXML(const std::string& userId, const std::string& query, std::vector<SearchResultRow>& out);

  // --- Albums ---
  // Every album is cached as a MediaFolder of its items (in album order)
  // under the re-entrant album-cache lock, which is taken before the
  // Database lock. Items handed out are clones.
  //
  // Caches every live album and scans it; true when the thread was told to stop.
  bool LoadAlbums();
  // Rebuilds the album's items from its table, makes their thumbnails and
  // confirms their rows in one transaction; rows whose files have gone are
  // marked deleted afterwards. True when stopped (nothing written then).
  bool ScanAlbum(const std::string& album);
  // The new item's name, "" when nothing was added. With process the item's
  // checksum and row are brought up to date (large files on a worker).
  std::string AddImage(const std::string& album, const std::string& path, bool process);
  bool DeleteImage(const std::string& album, const std::string& name);
  // "TOALBUM" (file is a path), "FROMALBUM" (file is an item name), or an
  // edit ("CROP2", "LROT", "RROT", "RESIZE") of the item named file.
  bool MoveImage(const std::string& album, const std::string& file, const std::string& operation,
                 const std::string& parameter);
  // Mode 1 changes the cache and the table, any other non-zero mode the table only; 0 nothing.
  bool SetAlbumDescription(const std::string& album, const std::string& text, int mode);
  bool SetImageCaption(const std::string& album, const std::string& name, const std::string& caption, int mode);
  std::shared_ptr<MediaItem> GetAlbumItem(const std::string& album, const std::string& name);
  bool GetAlbumItems(const std::string& album, std::vector<std::shared_ptr<MediaItem>>& items);
  // The album's item count; with an empty name the sum over all albums.
  int CountAlbumItems(const std::string& album);
  bool GetAlbumInfo(const std::string& album, AlbumInfo& info);
  // The albums the requester (a user id, or with mode 0 a group) may see;
  // nothing for an empty requester: a friend's request always names one.
  std::vector<AlbumInfo> GetAlbumNames(const std::string& requester, int mode);
  // Every live album, for the user's own pages.
  std::vector<AlbumInfo> GetAllAlbumNames();
  // Puts the album's items in the order of names (each exactly once) in one
  // transaction; false, changing nothing, for an unknown album or a list
  // that is not a permutation of the item names.
  bool SetAlbumOrder(const std::string& album, const std::vector<std::string>& names);
  // Files larger than this are hashed on a worker of their own.
  static constexpr std::int64_t kLargeAlbumFile = 5242880;

  // What the scans have done since this object was made: the bytes they
  // hashed and the rows their transactions changed.
  struct ScanWork {
    std::int64_t bytesHashed = 0;
    std::int64_t rowsWritten = 0;
  };
  ScanWork GetScanWork() const { return {m_bytesHashed.load(), m_rowsWritten.load()}; }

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
  // The path of an entry named name inside the folder whose path is parent.
  static std::string ChildTablePath(const std::string& parent, const std::string& name);
  // The statement that finds a live file row of a share table by its path
  // (?1); answered from the table's path index.
  static std::string FileRowByPathSql(const std::string& sharePath);

 private:
  // userId null: the user's own look-up.
  std::string LocateSharedFile(const std::string& fileName, const std::string* userId);
  enum class ScanOutcome { kDone, kSkipped, kStopped };
  enum class FileOutcome { kKept, kGone, kStopped };

  // Scans, building the statements of one ScanContext and running them.
  ScanOutcome ScanEntry(ScanContext& scan, const std::string& folder, ScanBatch::RowRef row,
                        const std::string& treePath, bool recurse, bool force);
  bool BuildScanSql(ScanContext& scan, const FolderEntry& listing, ScanBatch::RowRef parent,
                    const std::string& parentTreePath, bool recurse, bool force);
  bool BuildFolderSql(ScanContext& scan, const FolderEntry& folder, ScanBatch::RowRef parent,
                      const std::string& treePath, const ShareRow* row, bool recurse, bool force);
  FileOutcome BuildFileSql(ScanContext& scan, const FolderEntry& file, ScanBatch::RowRef parent,
                           const std::string& treePath, const ShareRow* row, bool force);
  void MarkRowGone(ScanContext& scan, const ShareRow& row, const std::string& localPath);
  bool RunScan(ScanContext& scan, std::int64_t rollUpFrom);
  std::vector<ShareRow> ReadChildRows(const std::string& sharePath, std::int64_t parent);
  // Every row of the share's table, by parent.
  using RowsByParent = std::unordered_map<std::int64_t, std::vector<ShareRow>>;
  bool ReadAllRows(const std::string& sharePath, RowsByParent& rows);
  // The rows of a folder row's children, in id order.
  std::vector<ShareRow> TakeChildRows(ScanContext& scan, std::int64_t parent);
  std::optional<ShareRow> FindRowByTreePath(const std::string& sharePath, const std::string& treePath);
  void QueueRetry(const std::string& path, int attempt);

  // File hashes.
  // As UpdateFileHash with the stored row given (null for none); the file
  // is taken from ahead when it hashed it. computed: a checksum was made.
  // listedNow: the row's size and time come from the scan's own listing.
  int RefreshFileHash(FileHashRow& row, const StoredHash* stored, HashAhead* ahead = nullptr,
                      bool* computed = nullptr, bool listedNow = false);
  // Hashes one file on this thread (the checksum function, or
  // ComputeFileChecksum) and reads its status again.
  HashAhead::Done HashHere(const FileHashRow& row);
  static bool StillAsListed(const std::string& path, const FileHasher::Listed& listed);
  // How the helpers of a scan hash: FileHasher, or the checksum function.
  HashAhead::HashFunction AheadHashFunction();
  // Queues the file-hash row's write for a hashed file; the result as
  // UpdateFileHash's.
  int RecordFileHash(FileHashRow& row, const StoredHash* stored, const HashAhead::Done& done);
  // Starts hashing, ahead of the walk, the files of the listing (its whole
  // tree with recurse) that have no stored checksum for their size and time,
  // when there are two or more: those of a block or more, and the smaller
  // ones when there are at least kAheadSmallFiles of them.
  void StartHashAhead(ScanContext& scan, const FolderEntry& tree, bool recurse);
  // Ends it, recording what was hashed and not taken by the walk.
  void FinishHashAhead(ScanContext& scan);
  // Writes the file-hash rows waiting in the pending batch once enough
  // checksums (by count or by bytes) have gathered since the last write.
  void KeepHashesInBatches(ScanContext& scan, std::int64_t bytes);
  static constexpr int kHashBatchFiles = 5000;
  // The page cache of the scanning thread's connection during a pass
  // (ScopedCacheSize), which holds the indexes its writes touch for some
  // 100,000 files; the default, 2 MiB, spills them mid-transaction.
  static constexpr std::int64_t kScanCacheKiB = 32 * 1024;
  static constexpr std::int64_t kLargeHashFile = static_cast<std::int64_t>(FileHasher::kBlockSize);
  static constexpr std::size_t kAheadSmallFiles = 64;
  static constexpr std::int64_t kHashBatchBytes = 64 * 1024 * 1024;
  bool ReadStoredHashes(const std::string& folder, ScanHashes& hashes);
  bool ReadAllStoredHashes(ScanHashes& hashes);
  // Marks the live rows deleted in one transaction, handing their content on.
  bool MarkHashesGone(const std::vector<std::int64_t>& ids);
  // The file hashes an event's scan found gone: rows of files directly in a
  // compared folder that it did not confirm, and rows below gone folders.
  std::vector<std::int64_t> HashesGoneAfter(const ScanContext& scan) const;
  // After a full rescan: the rows read at its start whose file no share
  // confirmed, those below unread folders aside.
  bool SweepUnconfirmedHashes(const ScanHashes& hashes, const std::vector<std::string>& unread);
  void HandChangedHashes(const std::vector<HashSizeKey>& changed);

  // Change events, per containing share.
  ScanOutcome ApplyFolderModified(const ChangeEvent& event, const std::string& sharePath, bool showHidden);
  ScanOutcome ApplySharedFolderAdded(const std::string& sharePath, bool showHidden);
  ScanOutcome ApplyEntryChange(const ChangeEvent& event, const std::string& sharePath, bool showHidden);
  std::vector<std::string> LiveSharesHolding(const std::string& path);

  // Over the live children of a folder row (0: the share folder):
  // their bytes, files and folders to the bottom, and the newest
  // modifiedTime or dateAdded of any child, deleted ones included.
  struct FolderTotals {
    std::int64_t files = 0;
    std::int64_t folders = 0;
    std::int64_t bytes = 0;
    std::int64_t newest = 0;
  };
  // Folder totals on the caller's connection, inside the transaction of the
  // scan whose rows they add up (RunScan): stored for each folder whose
  // children changed, rolled up to the share folder, and the share's own
  // row in FromMeShares.
  static bool ReadFolderTotals(sqlite3* db, const std::string& sharePath, std::int64_t folderId, FolderTotals& totals);
  static bool StoreFolderTotals(sqlite3* db, const std::string& sharePath, std::int64_t folderId);
  static bool StoreRolledUpTotals(sqlite3* db, const std::string& sharePath, std::int64_t folderId);
  static bool StoreShareTotals(sqlite3* db, const std::string& sharePath);

  bool CreateTablesLocked(sqlite3* db);
  bool CreateShareTable(sqlite3* db, std::int64_t id, const std::string& path, bool dropFirst);
  bool CreateAlbumTable(sqlite3* db, const std::string& album);
  bool RecreateShareTables(sqlite3* db, bool dropFirst);
  bool TableNameTakenIgnoringCase(sqlite3* db, const std::string& name);

  // The live share of the folder has a grant to anyone but the group.
  bool SharedWithOthers(const std::string& folder, const std::string& group);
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

  bool WriteShareElement(sqlite3* db, const FriendShare& share, std::int64_t lastBrowse, bool incremental,
                         std::int64_t sharedSince, std::vector<std::string>& out);

  bool RebuildSharesTable(sqlite3* db);
  bool ConvertToUtf8(sqlite3* db);
  bool ConvertShareToUtf8(sqlite3* db, std::int64_t id, const std::string& oldPath, const std::string& newPath);
  bool AddFromMesForShares(sqlite3* db);
  bool ImportLegacyAlbums();
  bool AddLegacyAlbumImage(const std::string& album, const std::string& path, std::string& itemName);

  // Albums.
  using AlbumPtr = std::shared_ptr<MediaFolder>;
  AlbumPtr CachedAlbum(const std::string& album) REQUIRES(m_albumLock);
  std::vector<AlbumInfo> AlbumInfos(const std::vector<std::string>& names, const std::string& requester, int mode);
  // Brings the item's checksum and row up to date; false (row untouched)
  // when the file could not be hashed after a few attempts. With collect the
  // row's statement is appended there instead of being run.
  bool RefreshAlbumItem(const std::string& album, const std::shared_ptr<MediaItem>& item,
                        std::vector<BoundStatement>* collect);
  BoundStatement AlbumItemRowStatement(const std::string& album, const MediaItem& item, bool setDateAdded);
  void ProcessAlbumFile(const std::string& album, const std::shared_ptr<MediaItem>& item);
  // Returns once no large-file worker runs for this database.
  void WaitForAlbumWorkers();
  bool UpdateAlbumSummary(const MediaFolder& album) REQUIRES(m_albumLock);
  void AddCachedAlbum(const std::string& album);
  void RemoveCachedAlbum(const std::string& album);
  void ClearAlbumCache();
  std::string AlbumsDir();

  RecursiveMutex m_albumLock;
  std::map<std::string, AlbumPtr> m_albums GUARDED_BY(m_albumLock);
  // The large-file workers started and not yet seen finished.
  std::vector<std::shared_ptr<Halcor::Thread>> m_albumWorkers GUARDED_BY(m_albumLock);

  Mutex m_batchLock;
  std::vector<BoundStatement> m_pendingBatch GUARDED_BY(m_batchLock);
  std::vector<HashSizeKey> m_pendingChanged GUARDED_BY(m_batchLock);
  ChangeQueue m_changeQueue;
  mutable Mutex m_hookMutex;
  FileChecksumFunction m_checksumFunction GUARDED_BY(m_hookMutex);
  ChangedHashCallback m_changedHash GUARDED_BY(m_hookMutex);
  Database* m_pDatabase = nullptr;
  std::atomic<SharesController*> m_pController{nullptr};
  std::atomic<bool> m_bOpened{false};  // Open succeeded: the tables have the current layout
  mutable Mutex m_purgeMutex;
  std::int64_t m_nLastPurge GUARDED_BY(m_purgeMutex) = 0;
  std::shared_ptr<ProgressTracker> m_fileTracker;
  std::shared_ptr<ProgressTracker> m_scanTracker;
  ScanPassClock m_scanPassClock;
  std::atomic<std::int64_t> m_bytesHashed{0};
  std::atomic<std::int64_t> m_rowsWritten{0};
};
