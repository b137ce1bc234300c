// The ToMe mirror: each friend's tree in BrowseData kept in step with the
// friend's folder in the download folder (ToMe folder / nick / tree path).
// The passes hold a friend's lock in named mode, so a page that needs the
// tree pauses them; a paused step starts over once the lock is back.
#include <algorithm>

#include "base/Logger.h"
#include "base/Checksum.h"
#include "base/Thread.h"
#include "peers/BrowseDb.h"
#include "platform/Env.h"
#include "settings/SettingsStore.h"
#include "shares/FileHashes.h"
#include "shares/PathRange.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

// An empty path stands for the friend's root, so tree paths carry no leading backslash: "" and
// "Music" give "Music", then "Music" and "a.mp3" give "Music\a.mp3".
std::string JoinTreePath(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "\\" + name;
}

}  // namespace

// Starting point for files as well as folders: MergeLocalFolder turns the entry into a file once
// its hash is known. No id is set here; after AddOrUpdateBrowseEntry the callers read an id still
// at 0 as "no row" and skip the entry.
BrowseEntry BrowseDb::LocalFolderEntry(const std::string& nick, const std::string& path, const std::string& name,
                                       std::int64_t parent) {
  BrowseEntry entry;
  entry.nick = nick;
  entry.path = path;
  entry.name = name;
  entry.parent = parent;
  entry.type = BrowseEntry::kFolder;
  entry.status = kStatusLocalOnly;
  return entry;
}

// Runs a full pass under m_toMePassMutex, with m_nToMePass at 1 until it ends. The queued events
// are taken before the disk is read, so a change that arrives during the listing stays queued
// instead of being dropped with the older ones.
void BrowseDb::ReloadToMeFolder() {
  if (!m_pDatabase) return;
  MutexLock pass(m_toMePassMutex);
  m_nToMePass = 1;
  // The whole folder is read again, which covers what was queued for it,
  // except a nick change: the rows and subscriptions it moves are not on the disk.
  const ChangeQueue::Events queued = TakeChangeEvents();
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  const std::string folder = settings ? settings->GetToMeDir() : std::string();
  SetToMeDir(folder);
  for (const std::shared_ptr<ChangeEvent>& event : queued) {
    if (event->kind == ChangeEvent::kNickChanged) ProcessChange(*event, false);
  }
  BrowseController* controller = m_pController.load();
  // Watching is asked for before UpdateToMeFolder lists the folder, so that a change made during
  // the listing can still arrive as an event. Without a watch the pass goes on all the same.
  if (controller && !controller->WatchToMeFolder(GetToMeDir())) {
    Log("BROWSE:: The download folder " + folder + " is not watched; its changes wait for the next load");
  }
  if (!folder.empty()) UpdateToMeFolder(false);
  m_nToMePass = 0;
}

// Returns false when the friend's lock could not be had, which ends the caller's whole pass. A
// missing root row costs this friend alone and returns true. The result of RefreshLocalFolder is
// not passed on, so a caller must check for a stop itself before it deletes anything.
bool BrowseDb::ResyncFriendFolder(const FolderEntry& item, std::map<std::string, BrowseEntry>& roots) {
  const std::string& nick = item.name;
  ScopedUserLock user(*this, nick, true);
  if (!user.Locked()) return false;
  // What the folder no longer holds goes back to remote level by level,
  // as the merge meets each level: a tree that did not change writes nothing.
  BrowseEntry root = LocalFolderEntry(nick, std::string(), nick, 0);
  RunStatements(AddOrUpdateBrowseEntry(roots, root, true));
  if (root.id == 0) {
    Log("BROWSE:: No root row for " + nick + "; its folder in the download folder is skipped");
    return true;
  }
  RefreshLocalFolder(item, root.id, nick, std::string());
  return true;
}

// For a friend with rows but no folder on the disk. The reset also turns status 3 (content
// available elsewhere) into 1 or 0, so the file walk has to follow it to find such copies again,
// and the folder walk then rebuilds the masks from the files' new statuses.
bool BrowseDb::ResetFriendWithoutFolder(const BrowseEntry& root) {
  ScopedUserLock user(*this, root.nick, true);
  if (!user.Locked()) return false;
  m_scanTracker->SetCurrent(root.nick);
  RunStatements(ResetToRemoteOnly(root));
  const int result = RunWalkWithRetry(
      root.nick, [this, &root] { return GenerateFileStatusesInFolder(root.id, true, true, -1); });
  // A walk cut short leaves file statuses half done, so the folder masks are not built from them.
  if (result == kWalkDone) {
    const int mask = GetLastMask(root.nick);
    RunWalkWithRetry(root.nick, [this, &root, mask] { return GenerateFoldersInfo(root.id, mask); });
  }
  m_scanTracker->Advance(1);
  return true;
}

// The pass works by elimination. It notes the live hash rows and the friends' root rows first,
// strikes out what the disk confirms, and treats the remainder as gone. An early return must
// therefore come before the deletes at the end, since what was not reached yet looks the same as
// what is gone.
void BrowseDb::UpdateToMeFolder(bool includeHidden) {
  if (!m_pDatabase) return;
  const std::string toMe = GetToMeDir();
  if (toMe.empty()) return;
  ProfileTimer timer("UpdateToMeFolder:");
  FolderEntry tree;
  if (!ListFolderTree(toMe, includeHidden, toMe, tree)) return;  // told to stop
  if (!tree.listed) {
    // An unreadable folder (a drive not mounted) says nothing about what is gone.
    Log("BROWSE:: The download folder " + toMe + " cannot be read; its mirror is left as it is");
    return;
  }
  if (!NoteUnconfirmedHashRows()) {
    Log("BROWSE:: UpdateToMeFolder could not read the hash rows");
    return;
  }
  // Every way out of the pass forgets the rows it noted.
  struct Forget {
    BrowseDb& browse;
    ~Forget() { browse.ForgetUnconfirmedHashRows(); }
  } forget{*this};
  timer.Log("ToMeFileHashes noted as unconfirmed");
  // Rows with parent 0 are the friends' roots, keyed by name. An entry is erased once its folder
  // is dealt with, so what is left after the loop are the friends to reset to remote only.
  std::map<std::string, BrowseEntry> roots;
  GetChildEntries(roots, 0);
  const std::int64_t friends = static_cast<std::int64_t>(roots.size());
  timer.Log("FileTree generated");
  m_scanTracker->Start(toMe, tree.entryCount);

  for (const FolderEntry& item : tree.children) {
    if (!item.isFolder) continue;  // files directly in the ToMe folder belong to no friend
    if (!LocalPathOf(item.name, std::string())) {
      Log("BROWSE:: " + item.path + " cannot be a friend's folder; skipped");
      continue;
    }
    if (!item.listed) {
      Log("BROWSE:: " + item.path + " cannot be read; the tree of " + item.name + " is left as it is");
      // Both steps are needed to leave the friend alone: without the first, its hash rows would be
      // marked deleted at the end; without the erase, the friend would be reset as one that has no
      // folder.
      KeepHashRowsBelow(item.path);
      roots.erase(item.name);
      continue;
    }
    if (!ResyncFriendFolder(item, roots)) return;
    timer.Log(("UpdateLocalFolder: " + item.name).c_str());
    roots.erase(item.name);
  }
  timer.Log("Done with local folders");
  m_scanTracker->Start(std::string(), friends);
  // Friends dealt with above count as done. With 10 roots at the start and 3 left over, the
  // progress starts at 7 and the loop below adds the other 3.
  m_scanTracker->Advance(friends - static_cast<std::int64_t>(roots.size()));
  for (const auto& [nick, root] : roots) {
    if (!ResetFriendWithoutFolder(root)) return;
  }
  timer.Log("All the rest is reseted to remote only");

  // A stop during a friend's walk does not end the loops above by itself. Going on from here would
  // delete entries and mark hash rows for files that the walk had simply not reached.
  if (CheckStopOrPause() == kWalkStopped) return;
  // A folder's status is a mask with one bit per file status below it, so 0 means that it holds no
  // file entries. Such rows go, as do files that were local only and whose copy is gone, which
  // ResetToRemoteOnly moved from 5 to 6.
  if (!RunStatements({{"DELETE FROM BrowseData WHERE type=1 AND status=0;", {}},
                      {"DELETE FROM BrowseData WHERE type=0 AND status=?1;", {std::int64_t{kStatusMissing}}}})) {
    Log("BROWSE:: UpdateToMeFolder could not delete the entries that are gone");
  }
  timer.Log("Deleted invalid entries");
  if (!MarkRemainingUnconfirmedDeleted()) {
    Log("BROWSE:: The hash rows of files that are gone stay live until the next load");
  }
  timer.Log("ToMeFileHashes set deleted=1 where not confirmed");
  ProcessChangedHashes();
  timer.Log("DoHashUpdateCheck complete");
  m_scanTracker->Start(std::string(), 0);
}

// Refreshes one folder outside the full pass: folderId and path name its row and tree path,
// localPath its place on the disk. It notes no unconfirmed hash rows and marks none deleted; that
// is left to UpdateToMeFolder.
void BrowseDb::RescanLocalFolder(const std::string& localPath, std::int64_t folderId, const std::string& nick,
                                 const std::string& path, bool includeHidden) {
  if (!m_pDatabase) return;
  FolderEntry tree;
  if (!ListFolderTree(localPath, includeHidden, GetToMeDir(), tree)) return;
  if (!tree.listed) {
    Log("BROWSE:: " + localPath + " cannot be read; its entries are left as they are");
    return;
  }
  m_scanTracker->Start(localPath, tree.entryCount);
  RefreshLocalFolder(tree, folderId, nick, path);
  m_scanTracker->Start(std::string(), 0);
}

// Merges one level and recurses into its folders, collecting the level's statements to run in one
// transaction at the end. A nested level is stored before its parent's. When a pause or stop
// interrupts a level, its collected statements are dropped, while nested levels that were finished
// stay stored.
int BrowseDb::MergeLocalFolder(const FolderEntry& tree, std::int64_t folderId, const std::string& nick,
                               const std::string& path) {
  if (!m_pDatabase) return kWalkDone;
  m_scanTracker->SetCurrent(tree.path);
  std::map<std::string, BrowseEntry> children;
  GetChildEntries(children, folderId);
  // One read for the level's hash rows; a level of folders only needs none.
  const bool hasFiles = std::any_of(tree.children.begin(), tree.children.end(),
                                    [](const FolderEntry& item) { return !item.isFolder; });
  const std::map<std::string, StoredHash> hashes =
      hasFiles ? ReadToMeHashesIn(tree.path) : std::map<std::string, StoredHash>();
  std::set<std::string> met;
  std::int64_t counted = 0;
  Statements collected;
  int result = kWalkDone;
  for (const FolderEntry& item : tree.children) {
    result = CheckStopOrPause();
    if (result != kWalkDone) break;
    BrowseEntry entry = LocalFolderEntry(nick, JoinTreePath(path, item.name), item.name, folderId);
    if (item.isFolder) {
      Statements merged = AddOrUpdateBrowseEntry(children, entry, true);
      collected.insert(collected.end(), merged.begin(), merged.end());
      if (entry.id == 0) continue;  // logged by the merge
      // Noted as met before the check for readability, so that ResetUnmetChildren does not take an
      // unreadable folder for one that is gone.
      met.insert(item.name);
      if (!item.listed) {
        // Unreadable now (permissions, a device gone) is not the same as empty.
        Log("BROWSE:: " + item.path + " cannot be read; its entries are left as they are");
        KeepHashRowsBelow(item.path);
        continue;
      }
      result = MergeLocalFolder(item, entry.id, nick, entry.path);
      m_scanTracker->SetCurrent(tree.path);
      if (result != kWalkDone) break;
      // Matches what the nested call advanced: its entries, plus one step for the folder itself at
      // the end of its own merge. A nested call that was interrupted has already taken back its
      // own count, so it is not added here.
      counted += item.entryCount + 1;
      continue;
    }
    FileHashRow row;
    row.path = item.path;
    row.size = item.size;
    row.modifiedNs = item.modifiedNs;
    const auto known = hashes.find(item.path);
    const int hashed = UpdateToMeFileHash(
        row, known == hashes.end() ? std::nullopt : std::optional<StoredHash>(known->second));
    if (hashed == kChecksumDone) {
      entry.type = BrowseEntry::kFile;
      entry.hash = row.checksum;
      entry.size = item.size;
      entry.dateMod = item.modifiedTime;
      const auto stored = children.find(item.name);
      if (stored != children.end() && stored->second.status == kStatusMissingOutdated) {
        // Listed no more with an outdated copy: it counts as listed until the
        // parse resolves it, as after a reset.
        Statements reset = ResetToRemoteOnly(stored->second);
        collected.insert(collected.end(), reset.begin(), reset.end());
        // The merge below works from this map, not from the table, so the copy must show what the
        // queued reset will write: 1 when viewed is 1, else 0. The reset is collected first so
        // that it also runs before the merge's statements.
        stored->second.status = stored->second.viewed ? kStatusViewed : kStatusNew;
      }
      Statements merged = AddOrUpdateBrowseEntry(children, entry, true);
      collected.insert(collected.end(), merged.begin(), merged.end());
      met.insert(item.name);
    } else if (hashed == kChecksumFailed) {
      // Locked by another program, most likely: a later pass tries again.
      auto again = std::make_shared<ChangeEvent>();
      again->path = item.path;
      again->kind = ChangeEvent::kFileModified;
      BrowseController* controller = m_pController.load();
      if (!controller || !controller->QueueToMeTask(again, false)) {
        Log("BROWSE:: " + item.path + " could not be read and is not tried again before the next load");
      }
    }
    m_scanTracker->Advance(1);
    // Counted before the pause check, so that ReduceDone also takes back this file's step. When
    // the fifth file pauses the level, five steps go back and the repeat counts them anew.
    ++counted;
    if (hashed == kChecksumDonePaused) {
      // The pause gave up the friend's lock: this level is read again.
      result = kWalkPaused;
      break;
    }
  }
  // An incomplete level must stop here: met lacks the names that were not reached, and
  // ResetUnmetChildren would send their entries back to remote although the files are still there.
  if (result != kWalkDone) {
    m_scanTracker->ReduceDone(counted);
    return result;
  }
  Statements unmet = ResetUnmetChildren(children, met);
  collected.insert(collected.end(), unmet.begin(), unmet.end());
  if (!RunStatements(collected)) Log("BROWSE:: Could not store the local entries of " + tree.path);
  m_scanTracker->Advance(1);
  return kWalkDone;
}

// Builds the statements for children that have a row but were not found on the disk. Those that
// show no local copy are passed over, so an unchanged tree gives no statements.
BrowseDb::Statements BrowseDb::ResetUnmetChildren(const std::map<std::string, BrowseEntry>& children,
                                                 const std::set<std::string>& met) {
  // Local bits of a folder's mask: copies and local-only files below it.
  constexpr int kLocalBits = (1 << kStatusOutdated) | (1 << kStatusAvailable) | (1 << kStatusDownloaded) |
                             (1 << kStatusLocalOnly);
  Statements statements;
  for (const auto& [name, child] : children) {
    if (met.count(name)) continue;
    // A folder is tested by its mask, a file by its single status. A folder mask of 18 (bits 1 and
    // 4) has a downloaded file below it, since 18 & 60 is 16, and is reset; a mask of 3 (bits 0
    // and 1) is purely remote and is left alone.
    const bool local = child.IsFolder() ? (child.status & kLocalBits) != 0
                                        : child.status >= kStatusOutdated && child.status != kStatusMissing;
    if (!local) continue;
    Statements reset = ResetToRemoteOnly(child);
    statements.insert(statements.end(), reset.begin(), reset.end());
  }
  return statements;
}

// The set is replaced only after a complete read; on an error it stays as it was and the caller
// gives up the pass. The read lock is released before m_unconfirmedMutex is taken, so this method
// does not hold the two together.
bool BrowseDb::NoteUnconfirmedHashRows() {
  std::set<std::int64_t> ids;
  {
    DbReadLock lock(*m_pDatabase);
    SqlStatement select(lock.Connection(), "SELECT id FROM ToMeFileHashes WHERE deleted=0;");
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) ids.insert(select.Int64(0));
    if (rc != SQLITE_DONE) return false;
  }
  MutexLock guard(m_unconfirmedMutex);
  m_unconfirmedHashIds = std::move(ids);
  return true;
}

// Confirms the rows below a folder that could not be read, so that the end of the pass does not
// mark them deleted. Hash rows hold disk paths, hence "/" here and not the tree's separator. For
// "/d/Ann" the range covers "/d/Ann/x" but not "/d/Anna/x".
void BrowseDb::KeepHashRowsBelow(const std::string& folder) {
  std::vector<std::int64_t> ids;
  {
    const PathRange range = RangeBelow(folder, '/');
    DbReadLock lock(*m_pDatabase);
    SqlStatement select(lock.Connection(), "SELECT id FROM ToMeFileHashes WHERE path>=?1 AND path<?2;",
                        {range.low, range.high});
    while (select.Step() == SQLITE_ROW) ids.push_back(select.Int64(0));
  }
  for (const std::int64_t id : ids) ConfirmHashRow(id);
}

// Resets the optional itself, which is different from an empty set: no set means that no pass is
// collecting, an empty one that a pass has nothing left to confirm.
void BrowseDb::ForgetUnconfirmedHashRows() {
  MutexLock guard(m_unconfirmedMutex);
  m_unconfirmedHashIds.reset();
}

// Takes the leftover ids out under the mutex, then marks them in one transaction. A failure on one
// row returns before the commit, so no row is marked and no content is reported as changed.
bool BrowseDb::MarkRemainingUnconfirmedDeleted() {
  std::set<std::int64_t> ids;
  {
    MutexLock guard(m_unconfirmedMutex);
    if (m_unconfirmedHashIds) ids.swap(*m_unconfirmedHashIds);
  }
  if (ids.empty()) return true;
  const std::int64_t now = platform::GetEnv().UnixTime();
  std::vector<HashSizeKey> changed;
  {
    ScopedTransaction transaction(*m_pDatabase, "BROWSE: ");
    sqlite3* db = transaction.Connection();
    if (!db) return false;
    for (const std::int64_t id : ids) {
      // RETURNING hands back the key only when the row was still live; a row already marked gives
      // SQLITE_DONE and is not reported. One Step is enough, because SQLite makes the whole change
      // before it returns the first row.
      SqlStatement mark(db,
                        "UPDATE ToMeFileHashes SET deleted=1, dateDeleted=?2 WHERE id=?1 AND deleted=0 "
                        "RETURNING checksum, size;",
                        {id, now});
      const int step = mark.Step();
      if (step == SQLITE_ROW) {
        changed.push_back({mark.Text(0), mark.Int64(1)});
        continue;
      }
      if (step != SQLITE_DONE) {
        Log("BROWSE:: Could not mark the hash rows of files that are gone deleted");
        return false;
      }
    }
    if (!transaction.Commit()) return false;
  }
  // Reported only once marked: their content may be gone from here.
  for (const HashSizeKey& key : changed) AddChangedHash(key);
  return true;
}

// The flush sits inside the repeated step, so hashes queued before a pause are in the table when
// the level is read again and the files need not be read twice for them.
int BrowseDb::MergeLocalFolderWithRetry(const FolderEntry& tree, std::int64_t folderId, const std::string& nick,
                                        const std::string& path) {
  return RunWalkWithRetry(nick, [&] {
    const int result = MergeLocalFolder(tree, folderId, nick, path);
    // Hash rows computed before a pause are kept.
    FlushQueuedSql();
    return result;
  });
}

// The order matters: the merge stores the entries, the second walk settles the files' statuses,
// and the third builds the folder masks from those. Each step runs only if the one before was
// completed.
int BrowseDb::RefreshLocalFolder(const FolderEntry& tree, std::int64_t folderId, const std::string& nick,
                                 const std::string& path) {
  if (!m_pDatabase) return kWalkDone;
  int result = MergeLocalFolderWithRetry(tree, folderId, nick, path);
  if (result != kWalkDone) return result;
  result = RunWalkWithRetry(nick, [&] { return GenerateFileStatusesInFolder(folderId, true, true, -1); });
  if (result != kWalkDone) return result;
  const int mask = GetLastMask(nick);
  result = RunWalkWithRetry(nick, [&] { return GenerateFoldersInfo(folderId, mask); });
  if (result != kWalkDone) return result;
  BrowseEntry folder;
  // The walks cover the folder and what is below it, so the folders above still have to take in
  // the new totals. A friend's root has parent 0 and nothing above it.
  if (GetEntryById(folderId, folder) && folder.parent != 0) UpdateFolderTotalsUpwards(folder.parent, mask);
  return kWalkDone;
}

// Moves entries between available elsewhere and new or viewed when content appears or disappears
// locally. Other statuses are left alone. For example, a status of 0 becomes 3 when a copy turns
// up, and goes back to 1 if the entry was viewed before the copy vanished.
void BrowseDb::ProcessChangedHashes() {
  if (!m_pDatabase) return;
  MutexLock one(m_processChangedHashesMutex);
  // The set is emptied as it is taken, so keys added while this loop runs wait for the next call.
  for (const HashSizeKey& key : TakeChangedHashes()) {
    const bool local = IsAvailableLocally(key.checksum, key.size);
    std::vector<BrowseEntry> entries;
    RunEntryQuery({"SELECT * FROM BrowseData WHERE type=0 AND hash=?1 AND size=?2;", {key.checksum, key.size}},
                  entries);
    for (const BrowseEntry& entry : entries) {
      int status;
      if (local && (entry.status == kStatusNew || entry.status == kStatusViewed)) {
        status = kStatusAvailable;
      } else if (!local && entry.status == kStatusAvailable) {
        status = entry.viewed == 1 ? kStatusViewed : kStatusNew;
      } else {
        continue;
      }
      ScopedUserLock user(*this, entry.nick, false);
      if (!user.Locked()) continue;  // told to stop: the next pass sees the content again
      if (!RunStatements({{"UPDATE BrowseData SET status=?2 WHERE id=?1;", {entry.id, std::int64_t{status}}}})) {
        Log("BROWSE:: Could not store the status of " + entry.nick + "\\" + entry.path);
        continue;
      }
      UpdateFolderTotalsUpwards(entry.parent, GetLastMask(entry.nick));
    }
  }
}

// The flush comes before ProcessChangedHashes because it hands over the keys of the statements it
// wrote; in the other order they would wait for a later call. Queued change events are dropped,
// not processed.
void BrowseDb::PurgeDeletedHashes() {
  if (!m_pDatabase) return;
  m_changeQueue.Clear();
  FlushQueuedSql();
  ProcessChangedHashes();
  {
    MutexLock guard(m_mainLock);
    m_mapUserLocks.clear();
    m_mapLastMask.clear();
  }
  // Rows are kept for a while after they were marked. With a time of 1000 and 300 seconds to keep,
  // the limit is 700: a row deleted at 699 goes, one deleted at 700 stays.
  const std::int64_t before = platform::GetEnv().UnixTime() - kDeletedHashKeepSeconds;
  DbWriteLock lock(*m_pDatabase);
  if (!lock.Connection()) return;
  SqlStatement purge(lock.Connection(), "DELETE FROM ToMeFileHashes WHERE deleted=1 AND dateDeleted<?1;", {before});
  if (!purge.Run()) Log("BROWSE:: Could not purge the deleted ToMe hash rows");
}
