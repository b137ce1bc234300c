#pragma once
// What one scan of a share, or of a folder in it, gathers before anything
// is written: the statements, the rows they touch and what it learnt of the
// file hashes.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "shares/FileHashes.h"
#include "shares/HashAhead.h"
#include "shares/ScanBatch.h"
#include "shares/ScanHashes.h"

// A row of a share table.
struct ShareRow {
  std::int64_t id = 0;
  std::int64_t parent = 0;
  std::string name;
  std::string path;  // as friends ask for it
  int type = 0;      // 1 folder, 0 file
  std::int64_t size = 0;
  std::int64_t modifiedTime = 0;
  std::string checksum;
  bool deleted = false;
};

struct ScanContext {
  ScanContext(std::string share, std::int64_t time, bool hidden)
      : sharePath(std::move(share)), now(time), showHidden(hidden) {}
  // The helpers never outlive the scan, whichever way it ends.
  ~ScanContext() {
    if (ahead) ahead->Finish();
  }
  ScanContext(const ScanContext&) = delete;
  ScanContext& operator=(const ScanContext&) = delete;

  const std::string sharePath;
  const std::int64_t now;
  const bool showHidden;
  // A file that cannot be read is handed back as "file modified" with this attempt.
  int retryAttempt = 0;

  ScanBatch batch;
  // Folders whose totals the scan may have changed, children before parents.
  std::vector<ScanBatch::RowRef> changedFolders;

  // The share table's rows by parent, read at once for a scan of a whole
  // share; otherwise each compared folder's rows are read when it is met.
  bool rowsRead = false;
  std::unordered_map<std::int64_t, std::vector<ShareRow>> rowsByParent;

  // FileHashes rows below the scanned folder, or the whole table that a full
  // rescan reads once for all its shares; looked up one by one when not read
  // (a single entry's event).
  ScanHashes ownHashes;
  ScanHashes* hashes = &ownHashes;
  // The files the walk will hash, hashed ahead of it; null when it hashes
  // each file itself.
  std::shared_ptr<HashAhead> ahead;
  // Checksums computed since the file-hash rows were last written.
  int unwrittenHashes = 0;
  std::int64_t unwrittenBytes = 0;
  // Local folders whose entries were compared with their rows.
  std::vector<std::string> comparedFolders;
  // Local folders whose rows the scan marks deleted.
  std::vector<std::string> goneFolders;
  // Local folders that could not be listed: what lies below stays as it was.
  std::vector<std::string> unreadFolders;
};
