// Scanning shared folders. A folder's listing is compared with the rows of
// its folder row's children; only what differs becomes a statement, and the
// statements of one scan run in one transaction once the whole scan is
// known. A scan that stops or fails therefore writes nothing of its share:
// no row is marked deleted because a pass ended early.
#include <algorithm>

#include "base/Checksum.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/Env.h"
#include "shares/FolderTree.h"
#include "shares/FriendPaths.h"
#include "shares/PathRange.h"
#include "shares/ScanContext.h"
#include "shares/SideRead.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/ScopedCacheSize.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

bool StopRequested() {
  Halcor::Thread* thread = Halcor::GetCurrentThread();
  return thread && thread->IsStopRequested();
}

constexpr const char* kRowColumns = "SELECT id, parent, name, path, type, size, modifiedTime, checksum, deleted FROM ";
// Where an insert's parent value goes.
constexpr int kInsertParentValue = 2;

ShareRow ReadRow(const SqlStatement& select) {
  ShareRow row;
  row.id = select.Int64(0);
  row.parent = select.Int64(1);
  row.name = select.Text(2);
  row.path = select.Text(3);
  row.type = select.Int(4);
  row.size = select.Int64(5);
  row.modifiedTime = select.Int64(6);
  row.checksum = select.Text(7);
  row.deleted = select.Int64(8) != 0;
  return row;
}

std::string InsertRowSql(const std::string& sharePath) {
  return "INSERT INTO " + SharesDb::ShareTableName(sharePath) +
         " (path, name, parent, type, size, modifiedTime, checksum, tag, deleted, dateAdded) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', 0, ?8);";
}

// newToFriends also sets dateAdded (value 7): friends see the entry as new.
std::string UpdateRowSql(const std::string& sharePath, bool newToFriends) {
  return "UPDATE " + SharesDb::ShareTableName(sharePath) +
         " SET path=?1, type=?2, size=?3, modifiedTime=?4, checksum=?5, deleted=0" +
         (newToFriends ? ", dateAdded=?7" : "") + " WHERE id=?6;";
}

ScanBatch::RowRef AddInsert(ScanContext& scan, std::vector<SQLite3Value> values, ScanBatch::RowRef parent) {
  if (!parent.Pending()) values[kInsertParentValue] = parent.id;
  return scan.batch.AddInsert(InsertRowSql(scan.sharePath), std::move(values),
                              parent.Pending() ? kInsertParentValue : -1, parent);
}

// Marks deleted what lies below a folder row's path (the row itself aside).
void AddMarkBelowGone(ScanContext& scan, const std::string& treePath) {
  const PathRange below = RangeBelow(treePath, '\\');
  scan.batch.Add("UPDATE " + SharesDb::ShareTableName(scan.sharePath) +
                     " SET deleted=1, modifiedTime=?1 WHERE deleted=0 AND path>=?2 AND path<?3;",
                 {scan.now, below.low, below.high});
}

}  // namespace

std::vector<ShareRow> SharesDb::ReadChildRows(const std::string& sharePath, std::int64_t parent) {
  std::vector<ShareRow> rows;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), kRowColumns + ShareTableName(sharePath) + " WHERE parent=?1 ORDER BY id;",
                      {parent});
  while (select.Step() == SQLITE_ROW) rows.push_back(ReadRow(select));
  return rows;
}

bool SharesDb::ReadAllRows(const std::string& sharePath, RowsByParent& rows) {
  rows.clear();
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  // In id order, so each folder's rows come in the order a folder's own read gives.
  SqlStatement select(lock.Connection(), kRowColumns + ShareTableName(sharePath) + ";");
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    ShareRow row = ReadRow(select);
    rows[row.parent].push_back(std::move(row));
  }
  if (rc == SQLITE_DONE) return true;
  Log("SHARES: Could not read the rows of " + sharePath + " at once; its folders are read one by one");
  rows.clear();
  return false;
}

std::vector<ShareRow> SharesDb::TakeChildRows(ScanContext& scan, std::int64_t parent) {
  if (!scan.rowsRead) return ReadChildRows(scan.sharePath, parent);
  const auto found = scan.rowsByParent.find(parent);
  if (found == scan.rowsByParent.end()) return {};
  // Each folder is compared once in a pass.
  std::vector<ShareRow> rows = std::move(found->second);
  scan.rowsByParent.erase(found);
  return rows;
}

std::optional<ShareRow> SharesDb::FindRowByTreePath(const std::string& sharePath, const std::string& treePath) {
  DbReadLock lock(*m_pDatabase);
  // A live row before a deleted one of the same path.
  SqlStatement select(lock.Connection(),
                      kRowColumns + ShareTableName(sharePath) + " WHERE path=?1 ORDER BY deleted, id LIMIT 1;",
                      {treePath});
  if (select.Step() != SQLITE_ROW) return std::nullopt;
  return ReadRow(select);
}

void SharesDb::QueueRetry(const std::string& path, int attempt) {
  if (attempt > ChangeEvent::kMaxAttempts) {
    Log("SHARES: Gave up on " + path + ": it could not be read " + IntToStdString(ChangeEvent::kMaxAttempts) +
        " times");
    return;
  }
  SharesController* controller = m_pController.load();
  auto event = std::make_shared<ChangeEvent>();
  event->path = path;
  event->kind = ChangeEvent::kFileModified;
  event->attempt = attempt;
  if (!controller || !controller->QueueShareTask(event, false)) {
    Log("SHARES: " + path + " could not be read and is not tried again");
  }
}

SharesDb::ScanOutcome SharesDb::ScanEntry(ScanContext& scan, const std::string& folder, ScanBatch::RowRef row,
                                          const std::string& treePath, bool recurse, bool force) {
  FolderEntry tree;
  if (!ListFolderTree(folder, scan.showHidden, scan.sharePath, tree)) return ScanOutcome::kStopped;
  if (!tree.listed) return ScanOutcome::kSkipped;
  m_scanTracker->Start(folder, tree.entryCount);
  ReadStoredHashes(folder, *scan.hashes);
  // A scan of a whole share reads its rows at once; a folder's event only that folder's.
  if (recurse && row.id == 0 && !row.Pending()) scan.rowsRead = ReadAllRows(scan.sharePath, scan.rowsByParent);
  StartHashAhead(scan, tree, recurse);
  const bool built = BuildScanSql(scan, tree, row, treePath, recurse, force);
  FinishHashAhead(scan);
  m_scanTracker->Start("", 0);
  return built ? ScanOutcome::kDone : ScanOutcome::kStopped;
}

bool SharesDb::BuildScanSql(ScanContext& scan, const FolderEntry& listing, ScanBatch::RowRef parent,
                            const std::string& parentTreePath, bool recurse, bool force) {
  m_scanTracker->SetCurrent(listing.path);
  scan.comparedFolders.push_back(listing.path);
  // A folder met only now has no rows below it yet.
  const std::vector<ShareRow> rows = parent.Pending() ? std::vector<ShareRow>() : TakeChildRows(scan, parent.id);
  // The rows by name, as the listing is: of rows of the same name an entry
  // takes over a live one before a deleted one, the oldest first.
  std::vector<std::size_t> byName(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) byName[i] = i;
  std::sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].name != rows[b].name) return rows[a].name < rows[b].name;
    if (rows[a].deleted != rows[b].deleted) return !rows[a].deleted;
    return a < b;
  });
  std::vector<bool> kept(rows.size(), false);
  std::size_t next = 0;

  for (const FolderEntry& entry : listing.children) {
    if (CheckStopOrPause() == 1) return false;
    // Both in name order: the rows before this entry's name match no entry.
    while (next < byName.size() && rows[byName[next]].name < entry.name) ++next;
    const bool matched = next < byName.size() && rows[byName[next]].name == entry.name;
    const std::size_t index = matched ? byName[next] : 0;
    const ShareRow* row = matched ? &rows[index] : nullptr;
    const std::string treePath = ChildTablePath(parentTreePath, entry.name);
    bool keeps = true;
    if (entry.isFolder) {
      if (!BuildFolderSql(scan, entry, parent, treePath, row, recurse, force)) return false;
      m_scanTracker->SetCurrent(listing.path);
    } else {
      const FileOutcome outcome = BuildFileSql(scan, entry, parent, treePath, row, force);
      if (outcome == FileOutcome::kStopped) return false;
      keeps = outcome == FileOutcome::kKept;
    }
    if (row && keeps) kept[index] = true;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!kept[i] && !rows[i].deleted) MarkRowGone(scan, rows[i], listing.path + "/" + rows[i].name);
  }
  m_scanTracker->Advance(1);
  return true;
}

bool SharesDb::BuildFolderSql(ScanContext& scan, const FolderEntry& folder, ScanBatch::RowRef parent,
                              const std::string& treePath, const ShareRow* row, bool recurse, bool force) {
  const bool back = row && row->deleted;
  const bool retyped = row && row->type != 1;
  // What lies below a folder new to friends is new to them too.
  const bool childrenForced = force || !row || back || retyped;
  ScanBatch::RowRef self{row ? row->id : 0};
  if (!row) {
    self = AddInsert(scan,
                     {treePath, folder.name, nullptr, std::int64_t{1}, std::int64_t{0}, folder.modifiedTime,
                      std::string(), scan.now},
                     parent);
  } else if (childrenForced) {
    scan.batch.Add(UpdateRowSql(scan.sharePath, true), {treePath, std::int64_t{1}, retyped ? 0 : row->size,
                                                        folder.modifiedTime, std::string(), row->id, scan.now});
  } else if (row->path != treePath || folder.modifiedTime > row->modifiedTime) {
    scan.batch.Add(UpdateRowSql(scan.sharePath, false),
                   {treePath, std::int64_t{1}, row->size, folder.modifiedTime, std::string(), row->id});
  }

  if (!folder.listed) {
    // Unreadable for now: what lies below keeps its rows.
    scan.unreadFolders.push_back(folder.path);
  } else if (recurse || childrenForced) {
    if (!BuildScanSql(scan, folder, self, treePath, true, childrenForced)) return false;
    scan.changedFolders.push_back(self);
  }
  return true;
}

SharesDb::FileOutcome SharesDb::BuildFileSql(ScanContext& scan, const FolderEntry& file, ScanBatch::RowRef parent,
                                             const std::string& treePath, const ShareRow* row, bool force) {
  FileHashRow hash{file.path, std::string(), file.size, file.modifiedNs};
  int result;
  ScanHashes::Entry* known = nullptr;
  if (scan.hashes->Read()) {
    known = scan.hashes->Find(file.path);
    bool computed = false;
    result = RefreshFileHash(hash, known ? &known->stored : nullptr, scan.ahead.get(), &computed, true);
    if (computed) KeepHashesInBatches(scan, file.size);
  } else {
    result = UpdateFileHash(hash);
  }
  if (result == kChecksumFailed) {
    // Locked or being written: its row stays as it was until it can be read.
    QueueRetry(file.path, scan.retryAttempt);
    return FileOutcome::kKept;
  }
  if (hash.checksum.empty()) return StopRequested() ? FileOutcome::kStopped : FileOutcome::kGone;
  scan.hashes->Confirm(file.path, known, hash.checksum, file.size, file.modifiedNs);

  if (!row) {
    AddInsert(scan,
              {treePath, file.name, nullptr, std::int64_t{0}, file.size, file.modifiedTime, hash.checksum, scan.now},
              parent);
  } else {
    const bool wasFolder = row->type == 1;
    if (wasFolder) {
      AddMarkBelowGone(scan, row->path);
      scan.goneFolders.push_back(file.path);
    }
    const bool newToFriends = force || wasFolder || row->deleted;
    const bool differs = row->path != treePath || row->size != file.size ||
                         row->modifiedTime != file.modifiedTime || row->checksum != hash.checksum;
    if (newToFriends || differs) {
      std::vector<SQLite3Value> values = {treePath,          std::int64_t{0}, file.size,
                                          file.modifiedTime, hash.checksum,   row->id};
      if (newToFriends) values.emplace_back(scan.now);
      scan.batch.Add(UpdateRowSql(scan.sharePath, newToFriends), std::move(values));
    }
    // New content under an old time (a restored backup, a copy keeping its
    // time) would be missed by incremental listings: its folder's time is
    // raised instead, and incremental listings list all children of a folder
    // changed since.
    if (!newToFriends && (row->size != file.size || row->checksum != hash.checksum) && !parent.Pending()) {
      if (parent.id != 0) {
        scan.batch.Add("UPDATE " + ShareTableName(scan.sharePath) +
                           " SET modifiedTime=MAX(COALESCE(modifiedTime, 0), ?1) WHERE id=?2;",
                       {scan.now, parent.id});
      } else {
        scan.batch.Add(
            "UPDATE FromMeShares SET modifiedTime=MAX(COALESCE(modifiedTime, 0), ?1) WHERE path=?2 AND deleted=0;",
            {scan.now, scan.sharePath});
      }
    }
  }
  m_scanTracker->Advance(1);
  return FileOutcome::kKept;
}

void SharesDb::MarkRowGone(ScanContext& scan, const ShareRow& row, const std::string& localPath) {
  scan.batch.Add("UPDATE " + ShareTableName(scan.sharePath) + " SET deleted=1, modifiedTime=?1 WHERE id=?2;",
                 {scan.now, row.id});
  if (row.type != 1) return;
  AddMarkBelowGone(scan, row.path);
  scan.goneFolders.push_back(localPath);
}

bool SharesDb::RunScan(ScanContext& scan, std::int64_t rollUpFrom) {
  if (!m_pDatabase) return false;
  // No statement: the rows are as they were, so are the totals stored with
  // them in the same transactions; they are not added up again.
  if (scan.batch.Size() == 0) return true;
  ScopedTransaction transaction(*m_pDatabase, "SHARES: ");
  sqlite3* db = transaction.Connection();
  const std::int64_t changesBefore = db ? sqlite3_total_changes64(db) : 0;
  bool ok = db && scan.batch.Run(db);
  for (std::size_t i = 0; ok && i < scan.changedFolders.size(); ++i) {
    ok = StoreFolderTotals(db, scan.sharePath, scan.batch.IdOf(scan.changedFolders[i]));
  }
  ok = ok && StoreRolledUpTotals(db, scan.sharePath, rollUpFrom) && StoreShareTotals(db, scan.sharePath);
  const std::int64_t changes = db ? sqlite3_total_changes64(db) - changesBefore : 0;
  ok = ok && transaction.Commit();
  if (ok) m_rowsWritten += changes;
  if (!ok) {
    Log("SHARES: The changes found in " + scan.sharePath + " could not be stored; its rows stay as they were");
  }
  return ok;
}

bool SharesDb::RescanAll(bool showHidden) {
  if (!m_pDatabase) return false;
  if (LoadAlbums()) return false;
  const ScopedCacheSize cache(*m_pDatabase, kScanCacheKiB);
  const ScanPassClock::Pass pass(m_scanPassClock);
  const std::int64_t now = pass.Started();
  std::vector<std::string> shares;
  {
    DbReadLock lock(*m_pDatabase);
    SqlStatement select(lock.Connection(), "SELECT path FROM FromMeShares WHERE deleted=0 ORDER BY id;");
    while (select.Step() == SQLITE_ROW) shares.push_back(select.Text(0));
  }

  // What is stored is read once, beside the listing of the folders: the
  // checksums (which serve every share and the sweep after them) on one
  // thread, the shares' rows on another, each on its own connection.
  ScanHashes hashes;
  std::vector<RowsByParent> rows(shares.size());
  std::vector<char> rowsRead(shares.size(), 0);
  bool stopped = false;
  std::vector<FolderEntry> trees(shares.size());
  std::int64_t total = 0;
  SharesController* controller = m_pController.load();
  {
    SideRead readHashes([&] { ReadAllStoredHashes(hashes); });
    SideRead readRows([&] {
      for (std::size_t i = 0; i < shares.size(); ++i) rowsRead[i] = ReadAllRows(shares[i], rows[i]);
    });
    for (std::size_t i = 0; i < shares.size() && !stopped; ++i) {
      if (controller && !controller->WatchShareFolder(shares[i], SharesController::kSharedFolders)) {
        Log("SHARES: " + shares[i] + " is not watched; it is brought up to date by rescans only");
      }
      stopped = !ListFolderTree(shares[i], showHidden, shares[i], trees[i]);
      total += trees[i].entryCount;
    }
  }
  m_scanTracker->SetName("fromme_scan");
  m_fileTracker->SetName("fromme_file");
  m_scanTracker->Start("", total);

  std::vector<std::string> unread;
  std::set<std::string> users;
  for (std::size_t i = 0; i < shares.size() && !stopped; ++i) {
    const std::string& share = shares[i];
    if (!trees[i].listed) {
      // An unmounted disk is no reason to tell friends that everything on it is gone.
      Log("SHARES: The shared folder " + share + " cannot be read; its rows stay as they were");
      unread.push_back(share);
      continue;
    }
    ScanContext scan(share, now, showHidden);
    scan.hashes = &hashes;
    scan.rowsRead = rowsRead[i] != 0;
    scan.rowsByParent = std::move(rows[i]);
    StartHashAhead(scan, trees[i], true);
    const bool built = BuildScanSql(scan, trees[i], ScanBatch::RowRef{}, ShareFolderName(share), true, false);
    FinishHashAhead(scan);
    if (!built) {
      stopped = true;
      break;
    }
    std::int32_t folders = 0, files = 0, foldersAfter = 0, filesAfter = 0;
    std::int64_t bytes = 0, bytesAfter = 0;
    GetShareTotals(share, folders, files, bytes);
    if (RunScan(scan, 0)) {
      GetShareTotals(share, foldersAfter, filesAfter, bytesAfter);
      if (folders != foldersAfter || files != filesAfter || bytes != bytesAfter) {
        CollectUsersWithAccess(share, users, false);
      }
    }
    unread.insert(unread.end(), scan.unreadFolders.begin(), scan.unreadFolders.end());
    FlushPendingSql();
  }
  // Checksums already computed describe the files as they are; they are kept.
  FlushPendingSql();
  m_scanTracker->Start("", 0);
  NotifyShare(users);
  if (stopped) {
    Log("SHARES: The rescan of the shared folders was stopped; what it had not stored stays as it was");
    return false;
  }
  SweepUnconfirmedHashes(hashes, unread);
  if (controller) controller->RequestToMeUpdate(false);
  return true;
}
