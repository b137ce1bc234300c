// The checksums of shared files in FileHashes: reused while a file keeps
// its size and last-write time to the nanosecond, computed otherwise, and
// the content whose availability changes handed to the browse side once
// the rows are written.
#include <algorithm>
#include <functional>

#include "base/Checksum.h"
#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "platform/SystemInfo.h"
#include "shares/FolderTree.h"
#include "shares/PathRange.h"
#include "shares/ScanContext.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

bool Hashed(int result) { return result == kChecksumDone || result == kChecksumDonePaused; }

bool WithinAny(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return path == folder || LiesBelow(path, folder, '/'); });
}

// Each thread that hashes ahead of a scan keeps its buffer for the thread's life.
FileHasher& ThreadHasher() {
  thread_local FileHasher hasher;
  return hasher;
}

}  // namespace

int SharesDb::UpdateFileHash(FileHashRow& row) {
  row.checksum.clear();
  if (!m_pDatabase) return kChecksumStopped;
  std::optional<StoredHash> stored;
  {
    DbReadLock lock(*m_pDatabase);
    stored = FindStoredHash(lock.Connection(), "FileHashes", row.path);
  }
  return RefreshFileHash(row, stored ? &*stored : nullptr);
}

bool SharesDb::ReadStoredHashes(const std::string& folder, ScanHashes& hashes) {
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  return hashes.ReadBelow(lock.Connection(), folder);
}

bool SharesDb::ReadAllStoredHashes(ScanHashes& hashes) {
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  return hashes.ReadAll(lock.Connection());
}

int SharesDb::RefreshFileHash(FileHashRow& row, const StoredHash* stored, HashAhead* ahead, bool* computed,
                              bool listedNow) {
  row.checksum.clear();
  if (computed) *computed = false;
  // Equal, not "not later": a copy that keeps an older file's time must not inherit another content's checksum.
  if (stored && !stored->checksum.empty() && stored->size == row.size && stored->modifiedNs == row.modifiedNs) {
    row.checksum = stored->checksum;
    if (stored->deleted || !stored->updated) {
      std::vector<HashSizeKey> changed;
      if (stored->deleted) changed.push_back({stored->checksum, stored->size});
      AppendPendingStatement({"UPDATE FileHashes SET deleted=0, updated=1 WHERE id=?1;", {stored->id}},
                             std::move(changed));
    }
    return kChecksumDone;
  }

  HashAhead::Done done;
  if (!ahead || !ahead->Take(row.path, done, m_fileTracker)) {
    if (listedNow) {
      // Size and time were just listed: a small file needs no status read of its own.
      done.outcome = AheadHashFunction()({row.path, {row.size, row.modifiedNs}}, done.checksum, m_fileTracker);
    } else {
      done = HashHere(row);
    }
  }
  const int result = RecordFileHash(row, stored, done);
  if (computed) *computed = Hashed(result);
  return result;
}

HashAhead::Done SharesDb::HashHere(const FileHashRow& row) {
  FileChecksumFunction checksumFunction;
  {
    MutexLock guard(m_hookMutex);
    checksumFunction = m_checksumFunction;
  }
  HashAhead::Done done;
  done.outcome.result = checksumFunction ? checksumFunction(row.path, done.checksum, m_fileTracker)
                                         : ComputeFileChecksum(row.path, done.checksum, m_fileTracker);
  done.outcome.changed = Hashed(done.outcome.result) && !StillAsListed(row.path, {row.size, row.modifiedNs});
  return done;
}

bool SharesDb::StillAsListed(const std::string& path, const FileHasher::Listed& listed) {
  FileStatus after;
  return GetFileStatus(path, true, after) && after.size == listed.size && after.modifiedNs == listed.modifiedNs;
}

HashAhead::HashFunction SharesDb::AheadHashFunction() {
  FileChecksumFunction checksumFunction;
  {
    MutexLock guard(m_hookMutex);
    checksumFunction = m_checksumFunction;
  }
  return [checksumFunction](const HashAhead::Job& job, std::string& checksum,
                            const std::shared_ptr<ProgressTracker>& tracker) {
    if (!checksumFunction) return ThreadHasher().Hash(job.path, job.listed, checksum, tracker);
    // A stand-in knows nothing of the listing: the status is read again, as for a single file.
    FileHasher::Outcome outcome{checksumFunction(job.path, checksum, tracker), false};
    outcome.changed = Hashed(outcome.result) && !StillAsListed(job.path, job.listed);
    return outcome;
  };
}

int SharesDb::RecordFileHash(FileHashRow& row, const StoredHash* stored, const HashAhead::Done& done) {
  // Nothing here keeps a writer out: a file whose size or time moved while it
  // was read is being written, and is hashed again later like a locked one.
  if (done.outcome.changed) {
    Log("SHARES: " + row.path + " changed while it was hashed; it is hashed again later");
    return kChecksumFailed;
  }
  const int result = done.outcome.result;
  if (!Hashed(result)) return result;
  const std::string& checksum = done.checksum;
  row.checksum = checksum;

  m_bytesHashed += row.size;
  std::vector<HashSizeKey> changed;
  if (stored) {
    if (!stored->checksum.empty() && stored->checksum != checksum && !stored->deleted) {
      changed.push_back({stored->checksum, stored->size});
    }
    if (stored->checksum != checksum || stored->deleted) changed.push_back({checksum, row.size});
    // A row this pass inserted has no id known yet: its path's first row is it.
    const bool inserted = stored->id == 0;
    AppendPendingStatement({std::string("UPDATE FileHashes SET checksum=?1, modifiedTime=?2, size=?3, deleted=0, "
                                        "updated=1 WHERE id=") +
                                (inserted ? "(SELECT MIN(id) FROM FileHashes WHERE path=?4);" : "?4;"),
                            {checksum, row.modifiedNs, row.size,
                             inserted ? SQLite3Value(row.path) : SQLite3Value(stored->id)}},
                           std::move(changed));
  } else {
    changed.push_back({checksum, row.size});
    AppendPendingStatement({"INSERT INTO FileHashes (path, checksum, modifiedTime, size) VALUES (?1, ?2, ?3, ?4);",
                            {row.path, checksum, row.modifiedNs, row.size}},
                           std::move(changed));
  }
  return result;
}

void SharesDb::StartHashAhead(ScanContext& scan, const FolderEntry& tree, bool recurse) {
  if (!scan.hashes->Read() || scan.ahead) return;
  std::vector<HashAhead::Job> jobs;
  std::size_t small = 0;
  // In the walk's order: each folder's entries by name, a folder's own entries where it stands.
  std::function<void(const FolderEntry&)> collect = [&](const FolderEntry& folder) {
    for (const FolderEntry& entry : folder.children) {
      if (entry.isFolder) {
        if (recurse && entry.listed) collect(entry);
        continue;
      }
      const ScanHashes::Entry* known = scan.hashes->Find(entry.path);
      const bool reusable = known && !known->stored.checksum.empty() && known->stored.size == entry.size &&
                            known->stored.modifiedNs == entry.modifiedNs;
      if (reusable) continue;
      jobs.push_back({entry.path, {entry.size, entry.modifiedNs}});
      if (entry.size < kLargeHashFile) ++small;
    }
  };
  collect(tree);
  // Many small files are claimed by the helpers in runs; a few cost more to
  // hand over than to hash on the walk, which then hashes them in its order.
  if (small > 0 && small < kAheadSmallFiles) {
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [](const HashAhead::Job& job) { return job.listed.size < kLargeHashFile; }),
               jobs.end());
  }
  // One file is hashed where it is met: no helper is worth starting for it.
  if (jobs.size() < 2) return;
  const unsigned helpers = static_cast<unsigned>(
      std::min<std::size_t>({platform::UsableCores(), HashAhead::kMaxHelpers, jobs.size()}));
  scan.ahead = HashAhead::Start(std::move(jobs), helpers, AheadHashFunction());
}

void SharesDb::FinishHashAhead(ScanContext& scan) {
  if (!scan.ahead) return;
  const std::vector<std::pair<HashAhead::Job, HashAhead::Done>> left = scan.ahead->Finish();
  scan.ahead.reset();
  // Hashed for a walk that ended first (a stop): kept, so the next pass need not hash them again.
  for (const auto& [job, done] : left) {
    FileHashRow row{job.path, std::string(), job.listed.size, job.listed.modifiedNs};
    ScanHashes::Entry* known = scan.hashes->Find(job.path);
    if (!Hashed(RecordFileHash(row, known ? &known->stored : nullptr, done))) continue;
    scan.hashes->Remember(row.path, known, row.checksum, row.size, row.modifiedNs);
  }
}

void SharesDb::KeepHashesInBatches(ScanContext& scan, std::int64_t bytes) {
  ++scan.unwrittenHashes;
  scan.unwrittenBytes += bytes;
  if (scan.unwrittenHashes < kHashBatchFiles && scan.unwrittenBytes < kHashBatchBytes) return;
  // A pass that is stopped or killed later keeps these: the next one hashes only what this one did not reach.
  FlushPendingSql();
  scan.unwrittenHashes = 0;
  scan.unwrittenBytes = 0;
}

bool SharesDb::MarkHashesGone(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return true;
  if (!m_pDatabase) return false;
  std::vector<HashSizeKey> changed;
  {
    ScopedTransaction transaction(*m_pDatabase, "SHARES: ");
    sqlite3* db = transaction.Connection();
    if (!db) return false;
    // "Not confirmed" exists only inside this transaction: rows an earlier
    // pass left unconfirmed (one that stopped) are not taken for gone.
    std::vector<BoundStatement> marks = {{"UPDATE FileHashes SET updated=1 WHERE updated=0 AND deleted=0;", {}}};
    for (std::int64_t id : ids) marks.push_back({"UPDATE FileHashes SET updated=0 WHERE id=?1 AND deleted=0;", {id}});
    const std::int64_t changesBefore = sqlite3_total_changes64(db);
    bool ok = RunBoundStatements(db, marks);
    ok = ok && MarkFilesDeleted(db, "FileHashes", FileRows::kNotConfirmed, "",
                                [&](const HashSizeKey& key) { changed.push_back(key); }, platform::GetEnv().UnixTime());
    const std::int64_t changes = sqlite3_total_changes64(db) - changesBefore;
    if (ok) ok = transaction.Commit();
    if (ok) m_rowsWritten += changes;
    if (!ok) {
      Log("SHARES: The hashes of " + UInt64ToStdString(ids.size()) +
          " files that are gone could not be marked deleted");
      return false;
    }
  }
  HandChangedHashes(changed);
  return true;
}

std::vector<std::int64_t> SharesDb::HashesGoneAfter(const ScanContext& scan) const {
  const std::unordered_set<std::string> compared(scan.comparedFolders.begin(), scan.comparedFolders.end());
  return scan.hashes->Unconfirmed([&](const std::string& path) {
    if (WithinAny(path, scan.unreadFolders)) return true;
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return !compared.count(folder) && !WithinAny(path, scan.goneFolders);
  });
}

bool SharesDb::SweepUnconfirmedHashes(const ScanHashes& hashes, const std::vector<std::string>& unread) {
  if (!hashes.Read()) {
    Log("SHARES: The file hashes were not read; none is marked deleted");
    return false;
  }
  return MarkHashesGone(hashes.Unconfirmed([&](const std::string& path) { return WithinAny(path, unread); }));
}
