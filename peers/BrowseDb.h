#pragma once
// What the user's friends share (the "ToMe" side): one tree of entries per
// friend in BrowseData, built from their browse listings and from what the
// user downloaded into the ToMe folder, with a status per entry; the hashes
// of the files in the ToMe folder (ToMeFileHashes) and friends' albums
// (BrowseAlbums).
//
// Work on one friend's tree is serialised by that friend's UserLock. Lock
// order: a UserLock, then the Database lock; the main lock is only taken
// briefly and never while waiting for a UserLock.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "base/ProgressTracker.h"
#include "peers/BrowseController.h"
#include "peers/BrowseEntry.h"
#include "peers/FeedBucket.h"
#include "peers/UserLock.h"
#include "shares/AlbumInfo.h"
#include "shares/ChangeQueue.h"
#include "shares/FolderTree.h"
#include "shares/FileHashRow.h"
#include "shares/FileHashes.h"
#include "shares/HashSizeKey.h"
#include "storage/BoundStatement.h"
#include "storage/DatabaseTable.h"

class Database;
class ListingLineReader;
class SqlStatement;

class BrowseDb : public DatabaseTable {
 public:
  static constexpr DatabaseSlot kSlot = DatabaseSlot::kBrowse;
  static constexpr int kSchemaVersion = 8;

  // The status column of a file row.
  enum FileStatus {
    kStatusNew = 0,              // listed by the friend, not yet viewed
    kStatusViewed = 1,           // listed and viewed
    kStatusOutdated = 2,         // listed; the ToMe copy differs (hash or size)
    kStatusAvailable = 3,        // listed; the same content is somewhere local (ToMe or a live share)
    kStatusDownloaded = 4,       // listed; the ToMe copy is current
    kStatusLocalOnly = 5,        // only in the ToMe folder
    kStatusMissing = 6,          // missing from the latest full listing; deleted after the parse
    kStatusMissingOutdated = 7,  // an outdated copy (2) missing from the latest listing; resolved after it
  };
  // Bit i of a folder's mask: something directly or further below has status i.
  static constexpr int kLocalOnlyMask = 1 << kStatusLocalOnly;
  // The bits that a status mask or a filter can hold: statuses 0 to 5 (6 and 7
  // are on their way out and never count).
  static constexpr int kAllStatusBits = (1 << kStatusMissing) - 1;

  // What is known of a file for the status model.
  enum class LocalCopy {
    kAbsent,     // no copy in the ToMe folder
    kSame,       // the ToMe copy has the listed content
    kOlder,      // the ToMe copy has other content
  };
  struct StatusInputs {
    bool listed = true;               // in the friend's latest listing
    LocalCopy local = LocalCopy::kAbsent;
    bool availableElsewhere = false;  // the content is in the ToMe folder or a live share under another path
    bool viewed = false;
  };
  // The status that a file has in that situation; -1 when its row goes
  // (neither listed nor kept locally).
  static int StatusOf(const StatusInputs& inputs);

  // Walk results of the long operations on a friend's tree. Incomplete: some
  // folder's rows could not be read, and it and the folders above it kept
  // what was stored for them.
  enum WalkResult { kWalkDone = 0, kWalkStopped = 1, kWalkPaused = 2, kWalkIncomplete = 3 };

  // Statements collected for one transaction; values always bound.
  using Statements = std::vector<BoundStatement>;

  BrowseDb();
  ~BrowseDb() override;
  BrowseDb(const BrowseDb&) = delete;
  BrowseDb& operator=(const BrowseDb&) = delete;

  // --- Lifecycle (run by the Database) ---
  const char* TableName() const override { return "BrowseData"; }
  // Remembers the database and creates BrowseData, ToMeFileHashes and
  // BrowseAlbums with their indexes and triggers where missing.
  bool CreateTables(Database& database) override;
  // A new file (or one made from an older shares.db) is stamped current
  // and never upgraded.
  bool Open(const DatabaseOpenInfo& info) override { return Open(info.created || info.adopted); }
  // Upgrades every older schema; false when the upgrade failed (it is then
  // rolled back whole and the stored version stays).
  bool Open(bool fresh);
  // Forgets the queued work of this user.
  void Close() override;
  Database* GetDatabase() const { return m_pDatabase; }
  // The controller that takes downloads and ToMe events; none drops them
  // with a log line.
  void SetController(BrowseController* controller) { m_pController = controller; }

  // --- Per-user locks ---
  // Takes the friend's lock; false only when the calling worker is told to
  // stop while waiting. A named hold lets a waiting unnamed caller pause the
  // holding worker (its pause callable, UnlockOwnUsers, gives the lock up);
  // the caller itself is never paused. Owned by the calling thread, or by
  // token when it is not 0 (a hold that moves between threads).
  bool LockUser(const std::string& nick, bool named, UserLock::Token token = 0);
  // Releases one level. With an empty nick, every lock that qualifies: in
  // named mode those the calling thread holds named. Unnamed mode also
  // resumes the workers this caller paused.
  void UnlockUser(const std::string& nick, bool named, UserLock::Token token = 0);
  // The pause callable of the ToMe workers: gives up every lock the calling
  // worker holds in named mode, all levels.
  void UnlockOwnUsers();
  // A fresh token for LockUser/UnlockUser.
  static UserLock::Token NewLockToken();

  // Holds a friend's lock for one scope.
  class ScopedUserLock {
   public:
    ScopedUserLock(BrowseDb& browse, std::string nick, bool named, UserLock::Token token = 0)
        : m_browse(browse), m_nick(std::move(nick)), m_named(named), m_token(token) {
      m_locked = m_browse.LockUser(m_nick, m_named, m_token);
    }
    ~ScopedUserLock() {
      if (m_locked) m_browse.UnlockUser(m_nick, m_named, m_token);
    }
    ScopedUserLock(const ScopedUserLock&) = delete;
    ScopedUserLock& operator=(const ScopedUserLock&) = delete;
    bool Locked() const { return m_locked; }

   private:
    BrowseDb& m_browse;
    std::string m_nick;
    bool m_named;
    UserLock::Token m_token;
    bool m_locked = false;
  };

  void BeginParse();
  void EndParse();
  int GetParseCount() const;

  // --- A friend's listing ---
  // Merges the friend's listing file into the friend's tree and records the
  // browse in the contact row. 1 when the whole listing was read and every
  // shared folder holds at least the files the friend declared; 0 otherwise
  // (file missing, friend indexing, no contact row, stop request, a listing
  // cut off or with refused lines). Only a complete listing records its
  // browse time; any other leaves last_browse -1, so the next answer is full.
  int ParseBrowseXML(const std::string& path, const std::string& userId);
  // Reads the lines of one level (the shared folders with a topLevel list,
  // else one folder) and those nested in it up to the level's end line;
  // inserts new rows and updates changed ones as it meets them, committed
  // in batches (rows lost set reader.writeFailed). beforeFirstChange runs,
  // outside any batch, before the first stored row is changed; false from it
  // ends the merge there and is returned. Lines that are not well-formed, or
  // whose name cannot be a tree component, are skipped with a log line (a
  // refused folder with everything in it).
  bool ParseFolderXML(const std::string& nick, const std::string& parentPath, std::int64_t parentId,
                      ListingLineReader& reader, std::vector<BrowseEntry>* topLevel,
                      const std::function<bool()>& beforeFirstChange);
  // Merges one entry with its stored row among children (keyed by name): a
  // new row is inserted at once (entry.id set, children updated) and nothing
  // is returned; a stored row gives the update of the columns that changed.
  // With storedHere, the content of a stored row that the entry keeps
  // (same hash and size) is local when the set holds it, and is not looked
  // up again.
  Statements AddOrUpdateBrowseEntry(std::map<std::string, BrowseEntry>& children, BrowseEntry& entry,
                                    bool checkLocal, const std::set<HashSizeKey>* storedHere = nullptr);
  // Queues downloads of the friend's files in subscribed folders that were
  // added or modified after since (seconds) and that the user lacks or has
  // an older copy of. False when some could not be queued.
  bool QueueAllSubscribedFolders(const std::string& nick, std::int64_t since);

  // --- Statuses ---
  // Statements (not run) that turn the friend's remote entries in scope
  // into local ones: outdated copies (2) become 7, downloaded ones (4)
  // become 5; the rest (0, 1, 3) are deleted with deleteRemote, else marked
  // missing (6). Scope: a folder's subtree (the whole tree for the root), or
  // one file. Nothing for a file with an empty path.
  Statements ResetToLocalOnly(const BrowseEntry& entry, bool deleteRemote);
  // Statements (not run) for when local copies disappear: local-only files
  // (5) become 6, local statuses (2, 3, 4, 7) go back to 1 or 0 by viewed,
  // and folder masks lose their local bits.
  Statements ResetToRemoteOnly(const BrowseEntry& entry);
  // Sets the status of the friend's file row at once, and the masks and
  // totals of the folders above it.
  bool SetFileStatus(const std::string& nick, const std::string& path, int status);
  // Deletes the row of (nick, path) and, for a folder, everything below it.
  bool DeleteEntry(const std::string& nick, const std::string& path);
  // Runs the statements as one transaction (all or nothing); true for none.
  bool RunStatements(const Statements& statements);

  // --- Look-ups ---
  bool FindEntry(const std::string& nick, const std::string& path, BrowseEntry& entry);
  // The children of a row keyed by name (byte order); cleared first.
  bool GetChildEntries(std::map<std::string, BrowseEntry>& children, std::int64_t parent);
  // Runs a query selecting every column of BrowseData; the list is cleared first.
  bool RunEntryQuery(const BoundStatement& query, std::vector<BrowseEntry>& entries);
  // The feed of one friend: entries added between from and to (seconds)
  // whose folder was not added then too, folders first, newest first.
  bool GetNewEntriesOfUser(std::int64_t from, std::int64_t to, const std::string& nick, int limit,
                           std::vector<BrowseEntry>& entries);
  void GetProgressTrackers(std::shared_ptr<ProgressTracker>& fileTracker,
                           std::shared_ptr<ProgressTracker>& scanTracker) const;
  std::string GetToMeDir() const;
  // A local folder, stored without a trailing slash.
  void SetToMeDir(const std::string& path);

  static void ReadEntryRow(const SqlStatement& row, BrowseEntry& entry);
  static void ReadAlbumRow(const SqlStatement& row, AlbumInfo& album);

  // --- Subscriptions and the ToMe mirror ---
  // Sets subscribeLevel (1 subscribed, any other value stored as 0) on the
  // friend's folder at path and on every folder below it, in one
  // transaction under the friend's lock; file rows keep theirs. True for a
  // path without an entry (nothing to do); false when the lock could not be
  // taken or the transaction failed.
  bool SetSubscribeLevel(const std::string& nick, const std::string& path, int level);
  // One statement per folder of the subtree at path, the folder first;
  // none when the friend has no entry there.
  Statements BuildSubscribeLevelSql(const std::string& nick, const std::string& path, int level);
  // The folders the user subscribed to, friend by friend in path order, at
  // most limit: each subscribed folder whose parent is not, since the
  // folders below one take its level. False when the query failed.
  bool GetSubscribedFolders(int limit, std::vector<BrowseEntry>& folders);
  // The row with that id; false for an id below 1 or no row.
  bool GetEntryById(std::int64_t id, BrowseEntry& entry);
  // Whether a live ToMeFileHashes row has that full local path and size and,
  // when checksum is not empty, that checksum.
  bool FindToMeFile(const std::string& path, const std::string& checksum, std::int64_t size);

  // The load pass: drops the queued ToMe events, reads the download folder
  // from the settings, has the controller watch it (and no other), and
  // resynchronises every friend's tree with it.
  void ReloadToMeFolder();
  // Full resynchronisation of every friend's tree with its folder in the
  // mirror (ToMe folder / nick / tree path). A stop skips the clean-up, so
  // nothing is deleted on the strength of an unfinished scan.
  void UpdateToMeFolder(bool includeHidden);
  // The update pass over the queued ToMe events, then the changed hashes.
  void ProcessQueuedChanges(bool includeHidden);
  // One ToMe event: kinds 0, 1, 2 and 3 name a local path in the ToMe
  // folder; kind 5 (a contact's new nick) carries "old\new".
  void ProcessChange(const ChangeEvent& event, bool includeHidden);
  // Lists one local folder and brings the friend's subtree at folderId up to date.
  void RescanLocalFolder(const std::string& localPath, std::int64_t folderId, const std::string& nick,
                         const std::string& path, bool includeHidden);
  // Merges one level of a local folder listing (and, recursively, the
  // levels below) into the friend's tree as local entries; a walk result.
  int MergeLocalFolder(const FolderEntry& tree, std::int64_t folderId, const std::string& nick,
                       const std::string& path);
  // MergeLocalFolder until it is not paused, the hash rows written after each attempt.
  int MergeLocalFolderWithRetry(const FolderEntry& tree, std::int64_t folderId, const std::string& nick,
                                const std::string& path);
  // After a change in the friend's local folder: the merge, the file
  // statuses, the totals under the friend's last mask, and the ancestors.
  int RefreshLocalFolder(const FolderEntry& tree, std::int64_t folderId, const std::string& nick,
                         const std::string& path);
  // Turns the content whose local availability changed into status changes
  // of friends' files (0/1 <-> 3). One run at a time.
  void ProcessChangedHashes();
  // At close: the queued work finished, the per-user state forgotten, and
  // hash rows deleted more than five days ago purged.
  void PurgeDeletedHashes();
  static constexpr std::int64_t kDeletedHashKeepSeconds = 5 * 24 * 60 * 60;

  // --- Folder statuses and totals ---
  // The walks ask CheckStopOrPause before each child: a stop ends them with
  // what is written kept (kWalkStopped), a pause, which made a named holder
  // give up the friend's lock, ends them unfinished (kWalkPaused). A read
  // that fails (the database busy past its wait) leaves that folder and the
  // ones above it as they were and the walk goes on (kWalkIncomplete).

  // Over the children that the mask lets through (see ShownRowsCondition):
  // files at every level below, folders below (each shown folder and its
  // own), total size and newest dateMod.
  struct FolderCounts {
    std::int64_t files = 0;
    std::int64_t folders = 0;
    std::int64_t size = 0;
    std::int64_t dateMod = 0;
  };
  bool CountFolderContents(std::int64_t folderId, int mask, FolderCounts& counts);
  // Resolves pending file statuses below the folder (with checkLocal, new
  // and viewed files whose content is local become 3; outdated copies no
  // longer listed become local-only or go) and stores each folder's mask,
  // bottom-up; a folder whose mask equals the one it had is not written.
  int GenerateFileStatusesInFolder(std::int64_t folderId, bool checkLocal, bool recurse, int previousMask);
  // Stores the totals under the mask of every folder below and of the
  // folder itself, bottom-up; only those that changed are written.
  int GenerateFoldersInfo(std::int64_t folderId, int mask);
  // One folder's file statuses and mask, then its totals under the mask,
  // recounted from its rows (with subtree, every folder below it first);
  // only what changed is written. A folder that is gone is done.
  int RecountFolder(std::int64_t folderId, int mask, bool subtree);
  // After one entry of the folder changed: the folder's and its ancestors'
  // masks and totals, in one transaction, up to the first folder that was
  // current already (mask and every total, size included).
  bool UpdateFolderTotalsUpwards(std::int64_t folderId, int mask);
  // Runs walk until it is not paused, taking the friend's lock again (named)
  // before each new start; a lock refused counts as stopped. The caller
  // holds the lock named when it calls. An incomplete walk marks the
  // friend's totals unfinished.
  int RunWalkWithRetry(const std::string& nick, const std::function<int()>& walk);
  // What the friend added between from and to (seconds) below the folder at
  // path (exactly below it; the whole tree for ""): the lowest file status
  // 0 to 5 among the files, or 0.
  int GetFolderSummary(std::int64_t from, std::int64_t to, const std::string& nick, const std::string& path,
                       int& files, int& folders, std::int64_t& size);

  // --- Friends' albums and the feed ---
  // The albums of an album list as a friend's client writes it, in the
  // order of the text. The text is searched, not parsed: an album is each
  // "<file" up to the next "/>" (a "<file" without one ends the search),
  // its attributes name="value"; one without fid (its name) is skipped, a
  // number that does not read counts as 0. Total on any text.
  static std::vector<AlbumInfo> ParseAlbumListXML(const std::string& text);
  // Stores one album of a friend: a new one with its added time, a known
  // one with its caption, count and thumbnail (its added time stays), and
  // marks it confirmed. False for an empty user id or name or a failed write.
  bool UpsertAlbum(const std::string& userId, const AlbumInfo& album);
  // The friend's albums become those of the list; those it no longer names
  // go. False when either argument is empty or a write failed.
  bool ReplaceAlbumsOfUser(const std::string& albumListXml, const std::string& userId);
  // Every stored album of the friend.
  std::vector<AlbumInfo> GetAlbumsOfUser(const std::string& userId);
  // Imports the album lists that earlier releases kept in the user's server
  // folder, one "<user id>_albums.xml" per friend. Files that cannot be
  // read, or whose name holds no usable user id, are skipped with a log
  // line; false when a write failed.
  bool RestoreAlbums();

  // The feed. A limit below 0 means no limit; every query also stops at the
  // settings store's feed row limit. A null period gives nothing.
  //
  // What the friend added in the period, at the top of the friend's tree
  // (empty path) or directly inside the folder at path: the member's counts
  // cover everything added there, its entries the newest limit of them.
  // False without a database or when a query failed.
  bool GetNewEntries(const FeedPeriod& period, const std::string& nick, const std::string& path, int limit,
                     FeedMember& member);
  // The friend's albums added in the period, newest first; albums is emptied first.
  bool GetNewAlbums(const FeedPeriod& period, const std::string& userId, int limit, FeedAlbums& albums);
  // Fills the bucket's members and albums for every friend; entries of a
  // nick that no contact has are dropped. False when a query failed or a
  // stop request ended it early (what was filled stays).
  bool BuildFeedForPeriod(const FeedPeriod& period, int limit, FeedBucket& bucket);
  // Fills every bucket's members and albums, for the one friend when userId
  // is not empty (nothing for a friend without a nick), else for all.
  bool GetFeedEntries(int limit, const std::string& userId, std::vector<FeedBucket>& buckets);
  // Appends every remaining row of a query selecting every column of BrowseData first.
  static bool CollectEntries(SqlStatement& rows, std::vector<BrowseEntry>& entries);

  // Records a file that a search found on the friend in the friend's tree
  // (its folders made where missing, the file marked viewed) and returns
  // its status; -1 when the path is refused (it must be folder components
  // and a file name joined by backslashes, each usable as a name), the
  // friend's lock could not be had or the rows could not be written.
  int AddRemoteFileEntry(const std::string& nick, const std::string& path, const std::string& hash,
                         std::int64_t size);

  // --- Listing for the pages ---
  // Appends the answer for the friend's folder (the top level for "") that
  // the pages poll: "<response last_browse=...>", the rows the filter shows,
  // "</response>"; the short notavailable form while the friend's listing
  // cannot be used. A listing that is not recursive marks the files it shows
  // viewed. False, with nothing written, for an unknown user id; false also
  // when the rows could not be read or marked (the answer is still closed).
  bool GenerateBrowseXMLForFolder(const std::string& userId, const std::string& path, std::string* out,
                                  bool recursive, int filter);
  // Appends the elements of the folder's rows on db; returns the statements
  // that mark the files shown viewed (none when recursive).
  Statements GenerateRowsXML(sqlite3* db, std::int64_t folderId, std::string* out, bool recursive, int filter);
  static void BuildStatusMaskSql(int mask, std::string& excludedList, std::string& exclusionTerms);
  static int LowestShownStatus(int folderMask, int filter);
  // " AND (...)": the file rows with a status below 6 that the filter does
  // not hide and the folder rows whose mask holds a bit it does not hide.
  static std::string ShownRowsCondition(int filter);
  bool SetLastMask(const std::string& nick, int mask);
  int GetLastMask(const std::string& nick);
  // A walk over the friend's totals came back incomplete: the next listing
  // of the friend's top level counts them again (Take... answers and clears).
  void MarkTotalsUnfinished(const std::string& nick);
  bool TakeTotalsUnfinished(const std::string& nick);

  // --- ToMe file hashes and local copies ---
  // Brings the ToMeFileHashes row of row.path up to date and fills
  // row.checksum: the stored checksum when size and last-write time equal
  // the stored ones, a live share's when it holds the same file unchanged,
  // else the file's MD5. The row's write is queued (FlushQueuedSql).
  // Results as ComputeFileChecksum's; 2 without a database.
  int UpdateToMeFileHash(FileHashRow& row);
  // The same with the row's stored hash already read (ReadToMeHashesIn).
  int UpdateToMeFileHash(FileHashRow& row, const std::optional<StoredHash>& stored);
  // The ToMeFileHashes rows (deleted or not) of the files directly in a
  // local folder, by path.
  std::map<std::string, StoredHash> ReadToMeHashesIn(const std::string& folder);
  void AddChangedHash(const HashSizeKey& key);
  // The changed content gathered so far; the set is left empty.
  std::set<HashSizeKey> TakeChangedHashes();
  // The content is in a live ToMeFileHashes row, or a live FileHashes row
  // of a file inside a live share.
  bool IsAvailableLocally(const std::string& checksum, std::int64_t size);
  // Of the keys, those whose content IsAvailableLocally finds, looked up
  // many keys to a statement.
  std::set<HashSizeKey> AvailableLocally(const std::vector<HashSizeKey>& keys);
  // Fills size, checksum and last-write time from the live ToMeFileHashes
  // row of exactly row.path; false when there is none.
  bool FindToMeFileByPath(FileHashRow& row);
  // The local file for a friend's file: relativePath is "nick\path" inside
  // the ToMe folder. Its own place when recorded there and on the disk,
  // else another file under the ToMe folder with that content that exists
  // with that size (any size for 0), else its own place. "" when the path
  // cannot lie under the ToMe folder.
  std::string FindLocalCopies(const std::string& relativePath, const std::string& checksum, std::int64_t size);
  // Statements (not run) that mark the live hash rows of the entry's local
  // copy unconfirmed (updated 0): a folder's whole subtree, a file's row.
  Statements MarkToMeHashesNotUpdated(const BrowseEntry& entry);
  // Appends to the queued statements; the keys are handed on once they ran.
  void QueueStatement(BoundStatement statement, std::vector<HashSizeKey> changed = {});
  // Runs the queued statements as one transaction; true when none.
  bool FlushQueuedSql();
  // Queues a ToMe event for the next ToMe pass; false when dropped (null
  // or "shared folder added"). Kind 5 is a contact's nick change. A second event of a queued path only
  // changes the queued one's kind.
  bool QueueChangeEvent(std::shared_ptr<ChangeEvent> event);
  ChangeQueue::Events TakeChangeEvents();
  // The local path of a friend's entry: ToMe folder / nick / path
  // components; nothing when a component is unusable or the result would
  // not lie under the ToMe folder.
  std::optional<std::string> LocalPathOf(const std::string& nick, const std::string& treePath) const;

  // Hashes a file's content; ComputeFileChecksum unless replaced (tests).
  using FileChecksumFunction = std::function<int(const std::string& path, std::string& checksum,
                                                 const std::shared_ptr<ProgressTracker>& tracker)>;
  void SetFileChecksumFunction(FileChecksumFunction function);

  // The ToMe passes (one at a time).
  Mutex& ToMePassMutex() RETURN_CAPABILITY(m_toMePassMutex) { return m_toMePassMutex; }
  std::atomic<int>& ToMePassFlag() { return m_nToMePass; }

 private:
  std::shared_ptr<UserLock> FindUserLock(const std::string& nick, bool create);
  bool CreateTablesLocked(sqlite3* db);
  bool RebuildToMeFileHashes(sqlite3* db);
  bool UpsertAlbumOn(sqlite3* db, const std::string& userId, const AlbumInfo& album);
  bool RestoreAlbumsOn(sqlite3* db);
  // The settings store's feed row limit, and the rows a query of limit may read.
  int FeedRowCap();
  int RunChecksum(const std::string& path, std::string& checksum);
  void AppendRowXML(sqlite3* db, const SqlStatement& row, std::string* out, Statements* viewed, bool recursive,
                    int filter);
  bool WriteFolderRows(const std::string& nick, const std::string& path, std::string& out, bool recursive,
                       int filter);
  // The pieces of the ToMe passes.
  // A folder found in the mirror, as the merge takes it (the friend's root for an empty path).
  static BrowseEntry LocalFolderEntry(const std::string& nick, const std::string& path, const std::string& name,
                                      std::int64_t parent);
  bool ResyncFriendFolder(const FolderEntry& item, std::map<std::string, BrowseEntry>& roots);
  bool ResetFriendWithoutFolder(const BrowseEntry& root);
  bool EnsureFolderChain(const std::string& nick, const std::vector<std::string>& folders, BrowseEntry& last);
  void ProcessLocalItemChange(const ChangeEvent& event, const std::string& localPath, BrowseEntry& entry,
                              const BrowseEntry& parent, bool includeHidden);
  void ProcessLocalRemoval(BrowseEntry& entry);
  void ProcessFolderChange(const std::string& localPath, BrowseEntry& entry, const BrowseEntry& parent,
                           bool includeHidden);
  void ProcessNickChange(const std::string& oldNick, const std::string& newNick, bool includeHidden);
  void MarkUnconfirmedHashesDeleted(const std::string& localPath);
  // A full pass notes the live hash rows at its start; each row that the
  // pass confirms (its file met with a checksum) is struck off, and the
  // rest are marked deleted at its end.
  bool NoteUnconfirmedHashRows();
  void ConfirmHashRow(std::int64_t id);
  // Strikes off the rows below a folder that cannot be read now.
  void KeepHashRowsBelow(const std::string& folder);
  bool MarkRemainingUnconfirmedDeleted();
  void ForgetUnconfirmedHashRows();
  // Statements that bring the children of a merged level that the local
  // folder no longer holds back to what the friend lists.
  Statements ResetUnmetChildren(const std::map<std::string, BrowseEntry>& children,
                                const std::set<std::string>& met);

  Database* m_pDatabase = nullptr;
  std::atomic<BrowseController*> m_pController{nullptr};

  mutable Mutex m_toMeDirMutex;
  std::string m_strToMeDir GUARDED_BY(m_toMeDirMutex);
  std::atomic<int> m_nToMePass{0};
  Mutex m_toMePassMutex;

  // The main lock.
  mutable Mutex m_mainLock;
  int m_nParseCount GUARDED_BY(m_mainLock) = 0;
  std::map<std::string, std::shared_ptr<UserLock>> m_mapUserLocks GUARDED_BY(m_mainLock);
  std::map<std::string, int> m_mapLastMask GUARDED_BY(m_mainLock);
  std::set<std::string> m_unfinishedTotals GUARDED_BY(m_mainLock);

  Mutex m_queuedSqlLock;
  std::vector<BoundStatement> m_queuedSql GUARDED_BY(m_queuedSqlLock);
  std::vector<HashSizeKey> m_queuedChanged GUARDED_BY(m_queuedSqlLock);

  ChangeQueue m_changeQueue{true};

  Mutex m_unconfirmedMutex;
  std::optional<std::set<std::int64_t>> m_unconfirmedHashIds GUARDED_BY(m_unconfirmedMutex);

  // One ProcessChangedHashes at a time.
  Mutex m_processChangedHashesMutex;

  Mutex m_changedHashesMutex;
  std::set<HashSizeKey> m_changedHashes GUARDED_BY(m_changedHashesMutex);

  Mutex m_hookMutex;
  FileChecksumFunction m_checksumFunction GUARDED_BY(m_hookMutex);

  std::shared_ptr<ProgressTracker> m_fileTracker;
  std::shared_ptr<ProgressTracker> m_scanTracker;
};
