// Change events: queued from any thread, applied in order by the update
// pass to every live share that holds the event's path.
#include "base/Checksum.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/Env.h"
#include "shares/FolderTree.h"
#include "shares/FriendPaths.h"
#include "shares/PathRange.h"
#include "shares/ScanContext.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/ScopedCacheSize.h"
#include "storage/SqlStatement.h"
#include "platform/PathJoin.h"

namespace {

// Brings the share tables and the stored file hashes in line with single changes on disk.
// ProcessQueuedChanges drains the queue and hands the events to ApplyChangeEvent, which picks an
// applier by kind. An applier gathers row changes in a ScanContext during a ScanPassClock pass,
// writes them with RunScan, then flushes the pending hash statements and marks the hashes of files
// that are gone. kStopped travels back up and returns the event to the queue, while kSkipped
// counts as handled. The interval is four hours, and a purge needs more than that since the last
// one.
constexpr std::int64_t kPurgeInterval = 14400;  // seconds

}  // namespace

bool SharesDb::QueueChangeEvent(std::shared_ptr<ChangeEvent> event) { return m_changeQueue.Queue(std::move(event)); }

std::size_t SharesDb::QueuedChangeCount() const { return m_changeQueue.Size(); }

// Returns true only when all the events taken were applied; a stopped pass skips both the purge
// and the to-me update, which are left to a later pass that gets through.
bool SharesDb::ProcessQueuedChanges(bool showHidden) {
  if (!m_pDatabase) return false;
  const ChangeQueue::Events events = m_changeQueue.TakeAll();
  // An event may be a whole share to scan.
  const ScopedCacheSize cache(*m_pDatabase, kScanCacheKiB);
  for (std::size_t i = 0; i < events.size(); ++i) {
    bool stopped = CheckStopOrPause() == 1;
    if (!stopped) {
      if (IsLogEnabled()) Log(std::string("FromMe ") + ChangeEvent::KindLogName(events[i]->kind) + events[i]->path);
      stopped = !ApplyChangeEvent(*events[i], showHidden);
    }
    // A stop is noticed either before an event or in the middle of one. With five events and a
    // stop at i = 2, events 2, 3 and 4 go back and the log says 3 wait.
    if (stopped) {
      // The one being applied goes back too: applying an event again changes nothing more.
      m_changeQueue.PutBack(ChangeQueue::Events(events.begin() + static_cast<std::ptrdiff_t>(i), events.end()));
      Log("SHARES: The update pass was stopped; " + UInt64ToStdString(events.size() - i) +
          " events wait for the next one");
      return false;
    }
  }
  bool purge = false;
  {
    // The lock covers the test and the new time together, so two callers cannot both claim the
    // same purge. The purge itself runs after the lock is released.
    MutexLock guard(m_purgeMutex);
    if (platform::GetEnv().UnixTime() - m_nLastPurge > kPurgeInterval) {
      m_nLastPurge = platform::GetEnv().UnixTime();
      purge = true;
    }
  }
  if (purge) PurgeDeletedRows();
  if (SharesController* controller = m_pController.load()) controller->RequestToMeUpdate(false);
  return true;
}

// Shares can be nested, so one path may give several: /a and /a/b both hold /a/b/c. A share also
// holds its own folder, for which ComponentsInside gives an empty list rather than no value. The
// caller must have checked m_pDatabase. The read lock ends with this method, before any share is
// changed.
std::vector<std::string> SharesDb::LiveSharesHolding(const std::string& path) {
  std::vector<std::string> shares;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), "SELECT path FROM FromMeShares WHERE deleted=0 ORDER BY id;");
  while (select.Step() == SQLITE_ROW) {
    std::string share = select.Text(0);
    if (ComponentsInside(share, path, '/')) shares.push_back(std::move(share));
  }
  return shares;
}

// Returns false only when a stop cut the work short. The set names a friend once, even one with
// access to several of the changed shares.
bool SharesDb::ApplyChangeEvent(const ChangeEvent& given, bool showHidden) {
  if (!m_pDatabase) return true;
  ChangeEvent event = given;
  // The path is compared with share paths as text below, so "/a/b/" has to become "/a/b" to match.
  event.path = platform::WithoutTrailingSlashes(event.path);
  std::set<std::string> users;
  bool stopped = false;
  for (const std::string& share : LiveSharesHolding(event.path)) {
    ScanOutcome outcome = ScanOutcome::kSkipped;
    switch (event.kind) {
      case ChangeEvent::kFolderModified:
        outcome = ApplyFolderModified(event, share, showHidden);
        break;
      case ChangeEvent::kSharedFolderAdded:
        // Only the share that is this very folder; friends hear of it through its grants.
        if (share == event.path && ApplySharedFolderAdded(share, showHidden) == ScanOutcome::kStopped) stopped = true;
        break;
      case ChangeEvent::kFileAdded:
      case ChangeEvent::kFileRemoved:
      case ChangeEvent::kFileModified:
        outcome = ApplyEntryChange(event, share, showHidden);
        break;
      default:
        break;
    }
    if (outcome == ScanOutcome::kStopped) stopped = true;
    if (stopped) break;
    if (outcome == ScanOutcome::kDone) CollectUsersWithAccess(share, users, false);
  }
  // Reached after a stop as well: friends of the shares finished before it are still told.
  NotifyShare(users);
  return !stopped;
}

SharesDb::ScanOutcome SharesDb::ApplyFolderModified(const ChangeEvent& event, const std::string& sharePath,
                                                    bool showHidden) {
  const std::vector<std::string> inside =
      ComponentsInside(sharePath, event.path, '/').value_or(std::vector<std::string>());
  const std::string treePath = ShareTablePath(sharePath, inside);
  // The default reference, with id 0, stands for the share's own folder, which has no row; entries
  // directly in the share have parent 0.
  ScanBatch::RowRef folder;
  if (!inside.empty()) {
    const std::optional<ShareRow> row = FindRowByTreePath(sharePath, treePath);
    if (!row || row->deleted || row->type != 1) return ScanOutcome::kSkipped;
    folder.id = row->id;
  }
  // Must live until the rows are written. While a pass runs, GenerateBrowseAnswer dates its
  // listing at least one second before the pass's start: with a start of 1000 and a clock at 1010
  // the listing is dated 999, so rows stamped 1000 still count as newer next time.
  const ScanPassClock::Pass pass(m_scanPassClock);
  ScanContext scan(sharePath, pass.Started(), showHidden);
  // Only the folder's own entries: a folder below it that is new or back is scanned whole.
  const ScanOutcome outcome = ScanEntry(scan, event.path, folder, treePath, false, false);
  if (outcome != ScanOutcome::kDone) return outcome;
  if (!RunScan(scan, folder.id)) return ScanOutcome::kSkipped;
  FlushPendingSql();
  // Reached only once the rows are written, so a scan that stopped or failed marks no hash as
  // gone.
  MarkHashesGone(HashesGoneAfter(scan));
  return ScanOutcome::kDone;
}

SharesDb::ScanOutcome SharesDb::ApplySharedFolderAdded(const std::string& sharePath, bool showHidden) {
  SharesController* controller = m_pController.load();
  // A folder that cannot be watched is still scanned and listed; the failure is only logged.
  if (controller && !controller->WatchShareFolder(sharePath, SharesController::kSharedFolders)) {
    Log("SHARES: " + sharePath + " is not watched; it is brought up to date by rescans only");
  }
  const ScanPassClock::Pass pass(m_scanPassClock);
  ScanContext scan(sharePath, pass.Started(), showHidden);
  // Everything in a folder shared only now is new to friends.
  const ScanOutcome outcome = ScanEntry(scan, sharePath, ScanBatch::RowRef{}, ShareFolderName(sharePath), true, true);
  if (outcome != ScanOutcome::kDone) return outcome;
  if (!RunScan(scan, 0)) return ScanOutcome::kSkipped;
  FlushPendingSql();
  MarkHashesGone(HashesGoneAfter(scan));
  return ScanOutcome::kDone;
}

SharesDb::ScanOutcome SharesDb::ApplyEntryChange(const ChangeEvent& event, const std::string& sharePath,
                                                 bool showHidden) {
  const std::vector<std::string> inside =
      ComponentsInside(sharePath, event.path, '/').value_or(std::vector<std::string>());
  if (inside.empty()) return ScanOutcome::kSkipped;  // the share's own folder has no row
  const std::string treePath = ShareTablePath(sharePath, inside);
  const bool removed = event.kind == ChangeEvent::kFileRemoved;

  std::optional<FolderEntry> onDisk;
  if (!removed) {
    onDisk = InspectShareEntry(event.path, sharePath, showHidden);
    // Checks the folders above the entry and leaves out the last component: for x/y/f.txt it tests
    // x and y as folder names.
    for (std::size_t i = 0; onDisk && i + 1 < inside.size(); ++i) {
      if (!IsIndexedName(inside[i], true, showHidden)) onDisk.reset();  // below a hidden folder, say
    }
    if (!onDisk) return ScanOutcome::kSkipped;
  }

  const ScanPassClock::Pass pass(m_scanPassClock);
  ScanContext scan(sharePath, pass.Started(), showHidden);
  scan.retryAttempt = event.attempt + 1;
  const std::optional<ShareRow> row = FindRowByTreePath(sharePath, treePath);
  // A known row keeps its parent, even if the row is marked deleted. Without one, 0 is right only
  // for an entry directly in the share; a deeper entry gets its parent's id looked up below.
  ScanBatch::RowRef parent{row ? row->parent : 0};
  if (removed) {
    // With no live row there is nothing to mark here, but the method goes on, so stored hashes at
    // or below the path are still marked deleted.
    if (row && !row->deleted) MarkRowGone(scan, *row, event.path);
  } else {
    if (!row && inside.size() > 1) {
      const std::vector<std::string> above(inside.begin(), inside.end() - 1);
      const std::optional<ShareRow> folder = FindRowByTreePath(sharePath, ShareTablePath(sharePath, above));
      // Its folder's own event brings it in.
      if (!folder || folder->deleted || folder->type != 1) return ScanOutcome::kSkipped;
      parent.id = folder->id;
    }
    const bool added = event.kind == ChangeEvent::kFileAdded;
    if (onDisk->isFolder) {
      FolderEntry folder = *onDisk;
      // Listed only when its contents are new to friends.
      const bool lists = added || !row || row->deleted || row->type != 1;
      if (lists) {
        if (!ListFolderTree(event.path, showHidden, sharePath, folder)) return ScanOutcome::kStopped;
        // Has to come before StartHashAhead, which does nothing until the hashes are read and uses
        // them to leave out files whose size and time are unchanged.
        if (folder.listed) ReadStoredHashes(event.path, *scan.hashes);
        StartHashAhead(scan, folder, true);
      }
      const bool built = BuildFolderSql(scan, folder, parent, treePath, row ? &*row : nullptr, lists, added);
      // Runs before the result is tested, so checksums the helpers computed ahead are recorded
      // even when the build was stopped.
      FinishHashAhead(scan);
      if (!built) return ScanOutcome::kStopped;
    } else {
      const FileOutcome outcome = BuildFileSql(scan, *onDisk, parent, treePath, row ? &*row : nullptr, added);
      if (outcome == FileOutcome::kStopped) return ScanOutcome::kStopped;
      if (scan.hashes->ConfirmedCount() == 0) return ScanOutcome::kSkipped;  // not read now: retried, or gone meanwhile
    }
  }
  if (!RunScan(scan, parent.id)) return ScanOutcome::kSkipped;
  FlushPendingSql();
  if (removed) {
    std::vector<HashSizeKey> changed;
    // Takes in the path and everything below it, since the removed entry may have been a folder.
    // The callback only collects the keys; they are handed on after the marking has returned.
    MarkFilesDeleted(*m_pDatabase, "FileHashes", FileRows::kPathAndBelow, event.path,
                     [&](const HashSizeKey& key) { changed.push_back(key); });
    HandChangedHashes(changed);
  }
  MarkHashesGone(HashesGoneAfter(scan));
  return ScanOutcome::kDone;
}
