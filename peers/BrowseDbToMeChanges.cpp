// The update pass of the ToMe mirror: the changes that the watcher of the
// download folder reports, and contacts' nick changes, applied to the
// friends' trees. An event's path is checked component by component before
// anything of it becomes a tree path or a local path.
#include "base/Checksum.h"
#include "base/Logger.h"
#include "base/Thread.h"
#include "peers/BrowseDb.h"
#include "peers/KyContactList.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"
#include "shares/FileHashes.h"
#include "shares/PathRange.h"
#include "storage/Database.h"

namespace {

// Event paths are split at '/', while paths inside a friend's tree use kTreeSeparator, so the two
// kinds of path must not be mixed.
constexpr char kLocalSeparator = '/';

const char* KindWords(int kind) {
  return kind == ChangeEvent::kNickChanged ? "nickname changed: " : ChangeEvent::KindLogName(kind);
}

// Joins the first count names, so Music, Live, a.mp3 with count 2 gives Music\Live. A count of 0
// gives the empty path, which stands for the friend's root; count must not exceed the number of
// names.
std::string JoinTree(const std::vector<std::string>& components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += kTreeSeparator;
    path += components[i];
  }
  return path;
}

bool UsableComponents(const std::vector<std::string>& components) {
  for (const std::string& component : components) {
    if (!platform::IsSafePathComponent(component)) return false;
  }
  return true;
}

// Takes the second list by value so that a returned temporary can be moved from, and keeps the
// order, which matters for statements that build on each other.
void Append(BrowseDb::Statements& to, BrowseDb::Statements more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// The queue is taken over once, so the loop works on a fixed batch. The pass mark is set and
// cleared under the pass mutex, and the changed hashes are handled after the mutex is released,
// also when a stop cut the loop short.
void BrowseDb::ProcessQueuedChanges(bool includeHidden) {
  if (!m_pDatabase) return;
  const ChangeQueue::Events events = TakeChangeEvents();
  {
    MutexLock pass(m_toMePassMutex);
    m_nToMePass = 1;
    for (const std::shared_ptr<ChangeEvent>& event : events) {
      // Only a stop ends the loop. A pause needs no restart here, because ProcessChange takes the
      // friend's lock for each event and has released it by the time it returns.
      if (CheckStopOrPause() == kWalkStopped) break;
      Log(std::string("ToMe ") + KindWords(event->kind) + event->path);
      ProcessChange(*event, includeHidden);
    }
    m_nToMePass = 0;
  }
  ProcessChangedHashes();
}

// Turns one event into a nick, a tree path and a local path, then hands it on under that friend's
// lock. With /dl as the download folder, /dl/anna/Music/a.mp3 gives the nick anna, the tree path
// Music\a.mp3 and the parent folder Music.
void BrowseDb::ProcessChange(const ChangeEvent& event, bool includeHidden) {
  if (!m_pDatabase) return;
  if (event.kind == ChangeEvent::kNickChanged) {
    // A nick change carries both nicks in its path, as in anna\bea: the old one before the first
    // separator, the new one after it.
    const std::string::size_type cut = event.path.find(kTreeSeparator);
    if (cut == std::string::npos) {
      Log("BROWSE:: A nick change without a new nick: " + event.path);
      return;
    }
    ProcessNickChange(event.path.substr(0, cut), event.path.substr(cut + 1), includeHidden);
    return;
  }
  if (event.kind != ChangeEvent::kFileAdded && event.kind != ChangeEvent::kFileRemoved &&
      event.kind != ChangeEvent::kFileModified && event.kind != ChangeEvent::kFolderModified) {
    return;
  }
  const std::string toMe = GetToMeDir();
  if (toMe.empty()) return;
  // No value means that the path lies outside the download folder. An empty list means the
  // download folder itself, which belongs to no single friend and is therefore updated as a whole.
  const std::optional<std::vector<std::string>> inside = ComponentsInside(toMe, event.path, kLocalSeparator);
  if (!inside) {
    Log("BROWSE:: " + event.path + " is not in the download folder; the change is ignored");
    return;
  }
  if (inside->empty()) {
    UpdateToMeFolder(includeHidden);
    return;
  }
  // A name with a backslash cannot be a component of a friend's tree.
  const std::vector<std::string>& components = *inside;
  for (const std::string& component : components) {
    // On the disk a\b can be one name, but in a tree path it would read as b inside the folder a.
    // One such component rejects the whole event, since every level below would be misplaced too.
    if (component.find(kTreeSeparator) != std::string::npos || !UsableComponents({component})) {
      Log("BROWSE:: " + event.path + " cannot be part of a friend's tree; the change is ignored");
      return;
    }
  }
  const std::string nick = components.front();
  const std::vector<std::string> rest(components.begin() + 1, components.end());
  const std::optional<std::string> localPath = LocalPathOf(nick, JoinTree(rest, rest.size()));
  if (!localPath) {
    Log("BROWSE:: " + event.path + " does not lie in the download folder; the change is ignored");
    return;
  }
  // A removed item can no longer be inspected, so removals skip this test and the lookup in the
  // tree decides instead. An item that is already gone passes as well.
  if (rest.empty() && event.kind != ChangeEvent::kFileRemoved) {
    // Only a folder directly in the download folder is a friend's; files there belong to no one.
    const std::optional<FolderEntry> item = InspectShareEntry(*localPath, toMe, includeHidden);
    if (item && !item->isFolder) return;
  }
  {
    ScopedUserLock user(*this, nick, true);
    if (!user.Locked()) return;
    BrowseEntry entry = LocalFolderEntry(nick, JoinTree(rest, rest.size()), rest.empty() ? nick : rest.back(), 0);
    if (event.kind == ChangeEvent::kFileRemoved) {
      // A removal needs no folders made for it.
      if (FindEntry(nick, entry.path, entry)) ProcessLocalRemoval(entry);
    } else {
      BrowseEntry parent;  // id 0: the friends' roots
      if (!rest.empty()) {
        // All names but the last are the folders above the item. The check for an empty rest has
        // to come first, because end() - 1 is not valid on an empty list.
        std::vector<std::string> folders(rest.begin(), rest.end() - 1);
        if (!EnsureFolderChain(nick, folders, parent)) return;
      }
      entry.parent = parent.id;
      if (event.kind == ChangeEvent::kFolderModified) {
        ProcessFolderChange(*localPath, entry, parent, includeHidden);
      } else {
        ProcessLocalItemChange(event, *localPath, entry, parent, includeHidden);
      }
    }
  }
  // Runs after the friend's lock is released. A stopped rescan may not have confirmed files that
  // still exist, so after a stop no unconfirmed row is marked as deleted.
  if (event.kind == ChangeEvent::kFileRemoved || event.kind == ChangeEvent::kFolderModified) {
    if (CheckStopOrPause() != kWalkStopped) MarkUnconfirmedHashesDeleted(*localPath);
  }
}

// Goes from the friend's root downwards, because each row needs the id of the one above: Music,
// Live yields the root, Music and Music\Live. With no folders, last becomes the root itself; on
// failure last is left untouched.
bool BrowseDb::EnsureFolderChain(const std::string& nick, const std::vector<std::string>& folders,
                                 BrowseEntry& last) {
  std::map<std::string, BrowseEntry> children;
  GetChildEntries(children, 0);
  BrowseEntry current = LocalFolderEntry(nick, std::string(), nick, 0);
  Statements collected = AddOrUpdateBrowseEntry(children, current, true);
  // An id of 0 means that the row could not be made. Going on would use 0 as the parent and put
  // the next folder among the friends' roots.
  for (std::size_t i = 0; i < folders.size() && current.id != 0; ++i) {
    BrowseEntry next = LocalFolderEntry(nick, JoinTree(folders, i + 1), folders[i], current.id);
    GetChildEntries(children, current.id);
    Append(collected, AddOrUpdateBrowseEntry(children, next, true));
    current = next;
  }
  RunStatements(collected);
  if (current.id == 0) {
    Log("BROWSE:: Could not make the folders of " + nick + "\\" + JoinTree(folders, folders.size()));
    return false;
  }
  last = current;
  return true;
}

// A folder gets its row first, because the rescan needs its id. A file is hashed before its row is
// written, so a failed or stopped hash leaves the tree as it was.
void BrowseDb::ProcessLocalItemChange(const ChangeEvent& event, const std::string& localPath, BrowseEntry& entry,
                                      const BrowseEntry& parent, bool includeHidden) {
  const std::optional<FolderEntry> item = InspectShareEntry(localPath, GetToMeDir(), includeHidden);
  if (!item) return;  // gone again, or never indexed (hidden)
  entry.dateMod = item->modifiedTime;
  std::map<std::string, BrowseEntry> children;
  GetChildEntries(children, parent.id);
  if (item->isFolder) {
    entry.type = BrowseEntry::kFolder;
    RunStatements(AddOrUpdateBrowseEntry(children, entry, true));
    if (entry.id != 0) RescanLocalFolder(localPath, entry.id, entry.nick, entry.path, includeHidden);
    return;
  }
  FileHashRow row;
  row.path = localPath;
  row.size = item->size;
  row.modifiedNs = item->modifiedNs;
  const int hashed = UpdateToMeFileHash(row);
  if (hashed == kChecksumFailed) {
    // The retry is a fresh event with the count raised by one, so attempt 1 is queued again as 2.
    // Once the count reaches kMaxAttempts the file is only logged, which keeps an unreadable file
    // from circling in the queue.
    if (event.attempt < ChangeEvent::kMaxAttempts) {
      auto again = std::make_shared<ChangeEvent>();
      again->path = event.path;
      again->kind = ChangeEvent::kFileModified;
      again->attempt = event.attempt + 1;
      BrowseController* controller = m_pController.load();
      if (!controller || !controller->QueueToMeTask(again, false)) {
        Log("BROWSE:: " + localPath + " could not be read and is not tried again before the next load");
      }
    } else {
      Log("BROWSE:: " + localPath + " could not be read after " + std::to_string(event.attempt) + " attempts");
    }
    return;
  }
  if (hashed == kChecksumStopped) return;
  if (hashed == kChecksumDonePaused) {
    // The pause gave up the friend's lock, and the folder may have changed meanwhile.
    if (!LockUser(entry.nick, true)) return;
    // The children read before hashing may be out of date, and AddOrUpdateBrowseEntry works from
    // that list, so it is read again under the regained lock.
    GetChildEntries(children, parent.id);
  }
  FlushQueuedSql();
  entry.type = BrowseEntry::kFile;
  entry.hash = row.checksum;
  entry.size = item->size;
  RunStatements(AddOrUpdateBrowseEntry(children, entry, true));
  // Must follow the row's statements: the totals are computed from stored rows, and the climb ends
  // at the first folder whose values have not changed.
  UpdateFolderTotalsUpwards(entry.parent, GetLastMask(entry.nick));
}

// Expects an entry that FindEntry filled, since its id and parent drive the walks. A folder is
// brought up to date below first and then upwards; a file needs only the folders above it.
void BrowseDb::ProcessLocalRemoval(BrowseEntry& entry) {
  Statements statements = ResetToRemoteOnly(entry);
  Append(statements, MarkToMeHashesNotUpdated(entry));
  RunStatements(statements);
  const int mask = GetLastMask(entry.nick);
  if (entry.IsFolder()) {
    const std::int64_t id = entry.id;
    // Statuses come before totals, because the totals count only rows whose status the mask lets
    // through. The previous mask of -1 matches no real mask, so the folder's own status is written
    // in any case.
    if (RunWalkWithRetry(entry.nick, [&] { return GenerateFileStatusesInFolder(id, true, true, -1); }) != kWalkDone) {
      return;
    }
    if (RunWalkWithRetry(entry.nick, [&] { return GenerateFoldersInfo(id, mask); }) != kWalkDone) return;
  }
  UpdateFolderTotalsUpwards(entry.parent, mask);
}

// Resets a known folder to its remote state before rescanning, so that files gone from the disk do
// not linger as local. An unknown folder has nothing to reset and only needs a row, whose id the
// rescan uses.
void BrowseDb::ProcessFolderChange(const std::string& localPath, BrowseEntry& entry, const BrowseEntry& parent,
                                   bool includeHidden) {
  if (FindEntry(entry.nick, entry.path, entry)) {
    Statements statements = ResetToRemoteOnly(entry);
    Append(statements, MarkToMeHashesNotUpdated(entry));
    RunStatements(statements);
  } else {
    std::map<std::string, BrowseEntry> children;
    GetChildEntries(children, parent.id);
    entry.type = BrowseEntry::kFolder;
    RunStatements(AddOrUpdateBrowseEntry(children, entry, true));
    if (entry.id == 0) return;
  }
  const std::optional<FolderEntry> item = InspectShareEntry(localPath, GetToMeDir(), includeHidden);
  if (item && item->isFolder) {
    RescanLocalFolder(localPath, entry.id, entry.nick, entry.path, includeHidden);
    return;
  }
  // The folder is gone, hidden or no longer a folder, so the reset stands and only the statuses
  // and totals must follow it, in the same order as for a removal.
  const std::int64_t id = entry.id;
  const int mask = GetLastMask(entry.nick);
  if (RunWalkWithRetry(entry.nick, [&] { return GenerateFileStatusesInFolder(id, true, true, -1); }) != kWalkDone) {
    return;
  }
  if (RunWalkWithRetry(entry.nick, [&] { return GenerateFoldersInfo(id, mask); }) != kWalkDone) return;
  UpdateFolderTotalsUpwards(entry.parent, mask);
}

// Works in two steps: the disk folder and the rows move under the old nick's lock, then the new
// nick's folder is scanned under its own lock. A friend without a stored tree skips the move of
// rows but still gets the scan.
void BrowseDb::ProcessNickChange(const std::string& oldNick, const std::string& newNick, bool includeHidden) {
  // A stored nick is always in its cleaned form; anything else did not come from the contact list.
  if (!UsableComponents({oldNick, newNick}) || KyContactList::SanitizeNick(newNick) != newNick || oldNick == newNick) {
    Log("BROWSE:: A nick change from " + oldNick + " to " + newNick + " cannot be applied");
    return;
  }
  {
    ScopedUserLock user(*this, oldNick, true);
    if (!user.Locked()) return;
    // The friend's downloads follow the nick, so that they stay in one
    // folder; where the new nick's folder exists already, both are kept.
    const std::string toMe = GetToMeDir();
    std::string why;
    // A refused rename is only logged, and the rows move all the same.
    if (!toMe.empty() &&
        platform::RenameFolderUnder(toMe, {oldNick}, {newNick}, why) == platform::FolderRename::kRefused) {
      Log("BROWSE:: The download folder of " + oldNick + " keeps its name after the rename to " + newNick + ": " + why);
    }
    BrowseEntry oldRoot;
    if (FindEntry(oldNick, std::string(), oldRoot)) {
      // The rows move as they are (ids, subscriptions, viewed, dates); rows
      // left under the new nick by an earlier contact go first, so that the
      // move never meets them. OR ABORT: a conflict fails the whole move
      // instead of replacing rows.
      Statements statements = ResetToRemoteOnly(oldRoot);
      // The order matters. For anna to bea, the rows of bea are deleted, those of anna become
      // bea's, and only then can the root be found under bea and renamed. Paths do not contain the
      // nick, so they stay as they are.
      statements.push_back({"DELETE FROM BrowseData WHERE nick=?1;", {newNick}});
      statements.push_back({"UPDATE OR ABORT BrowseData SET nick=?2 WHERE nick=?1;", {oldNick, newNick}});
      statements.push_back({"UPDATE BrowseData SET name=?1 WHERE nick=?1 AND parent=0;", {newNick}});
      if (!RunStatements(statements)) {
        Log("BROWSE:: The tree of " + oldNick + " could not move to " + newNick);
        // Leaving here also skips the scan below, which would otherwise start filling a tree for
        // the new nick while the old one still holds the rows.
        return;
      }
    }
  }
  ScopedUserLock user(*this, newNick, true);
  if (!user.Locked()) return;
  const std::optional<std::string> folder = LocalPathOf(newNick, std::string());
  if (!folder) return;
  const std::optional<FolderEntry> item = InspectShareEntry(*folder, GetToMeDir(), includeHidden);
  // Without a folder on the disk there is nothing local to add, so no root is made for the new
  // nick.
  if (!item || !item->isFolder) return;
  std::map<std::string, BrowseEntry> roots;
  GetChildEntries(roots, 0);
  BrowseEntry root = LocalFolderEntry(newNick, std::string(), newNick, 0);
  RunStatements(AddOrUpdateBrowseEntry(roots, root, true));
  if (root.id != 0) RescanLocalFolder(*folder, root.id, newNick, std::string(), includeHidden);
}

// Covers the path itself as well as everything below it, so it serves a single removed file and a
// whole folder alike. The database must be open, which ProcessChange checks first. Each reported
// key goes to AddChangedHash, and ProcessQueuedChanges calls ProcessChangedHashes after its last
// event.
void BrowseDb::MarkUnconfirmedHashesDeleted(const std::string& localPath) {
  // Only what this event's rescan could have confirmed: rows elsewhere in
  // the table wait for the scans of their own folders.
  MarkFilesDeleted(*m_pDatabase, "ToMeFileHashes", FileRows::kNotConfirmedAtAndBelow, localPath,
                   [this](const HashSizeKey& key) { AddChangedHash(key); });
}
