// The hashes of the files in the ToMe folder, and finding content locally.
// ToMeFileHashes holds local paths ("/") with the last-write time in
// nanoseconds, as FileHashes does.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/Checksum.h"
#include "base/Logger.h"
#include "peers/BrowseDb.h"
#include "platform/PathJoin.h"
#include "shares/PathRange.h"
#include "shares/FileHashes.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

namespace {

// Settles whether a file in the ToMe folder has to be hashed, and answers from stored rows whether
// some content is already on this machine. UpdateToMeFileHash takes the checksum from the file's
// own row, then from the row of a live share, and computes it only when neither describes the
// file; the outcome is queued as a database write. MarkToMeHashesNotUpdated works the other way,
// clearing the updated flag that a later update sets again. The look-ups read rows under
// DbReadLock, and of these FindLocalCopies goes on to check the disk.
constexpr char kLocalSeparator = '/';

// A live FileHashes row counts only inside a live share; the share's path
// and what lies below it are compared exactly (a share of "/" holds every
// absolute path).
constexpr const char* kInLiveShare =
    "EXISTS (SELECT 1 FROM FromMeShares WHERE FromMeShares.deleted=0 AND (FileHashes.path=FromMeShares.path OR "
    "substr(FileHashes.path, 1, length(rtrim(FromMeShares.path, '/'))+1)=rtrim(FromMeShares.path, '/')||'/'))";

// Empty parts are kept: "a\b" gives {"a", "b"}, "a\" gives {"a", ""}, and an empty path gives one
// empty component, not none.
std::vector<std::string> SplitTreePath(const std::string& path) {
  std::vector<std::string> components;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = path.find('\\', start);
    components.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return components;
    start = end + 1;
  }
}

// A stored checksum stands for the file only at exactly that size and last
// write: a file replaced by an older one of the same size is not the same content.
bool Describes(const StoredHash& row, const FileHashRow& file) {
  // A row without a checksum describes no file, so the content is hashed even when size and time
  // match.
  return !row.checksum.empty() && row.size == file.size && row.modifiedNs == file.modifiedNs;
}

// The error_code overloads keep a missing or unreadable file from throwing; it counts as absent.
// Only the length is compared, the content is not read.
bool ExistsWithSize(const std::string& path, std::int64_t size) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const auto actual = std::filesystem::file_size(path, error);
  return !error && static_cast<std::int64_t>(actual) == size;
}

}  // namespace

std::optional<std::string> BrowseDb::LocalPathOf(const std::string& nick, const std::string& treePath) const {
  const std::string toMe = GetToMeDir();
  if (toMe.empty()) return std::nullopt;
  std::vector<std::string> components{nick};
  // The friend's root has an empty tree path. Splitting it would add an empty component after the
  // nick, so it is skipped and the nick's own folder results.
  if (!treePath.empty()) {
    for (std::string& component : SplitTreePath(treePath)) components.push_back(std::move(component));
  }
  return platform::JoinUnder(toMe, components);
}

void BrowseDb::SetFileChecksumFunction(FileChecksumFunction function) {
  MutexLock guard(m_hookMutex);
  m_checksumFunction = std::move(function);
}

int BrowseDb::RunChecksum(const std::string& path, std::string& checksum) {
  FileChecksumFunction function;
  {
    // The hook is copied under the mutex and called after its release, so a long hash does not
    // block SetFileChecksumFunction. A run already under way keeps the function it started with.
    MutexLock guard(m_hookMutex);
    function = m_checksumFunction;
  }
  return function ? function(path, checksum, m_fileTracker) : ComputeFileChecksum(path, checksum, m_fileTracker);
}

// For callers without the stored row at hand: it is looked up here, and the read lock ends before
// the other overload takes its own or starts hashing. The caller fills in path, size and
// modifiedNs.
int BrowseDb::UpdateToMeFileHash(FileHashRow& file) {
  file.checksum.clear();
  if (!m_pDatabase) return kChecksumStopped;
  std::optional<StoredHash> stored;
  {
    DbReadLock lock(*m_pDatabase);
    stored = FindStoredHash(lock.Connection(), "ToMeFileHashes", file.path);
  }
  return UpdateToMeFileHash(file, stored);
}

// Gives the stored rows of one folder keyed by full path, so that a caller can pass each to
// UpdateToMeFileHash without a query per file. If a path has several rows, the one with the lowest
// id is kept.
std::map<std::string, StoredHash> BrowseDb::ReadToMeHashesIn(const std::string& folder) {
  std::map<std::string, StoredHash> rows;
  if (!m_pDatabase) return rows;
  // The range takes in deeper levels too, so the query also tests the rest of each path. substr
  // counts from 1: with a lower bound of 5 characters the rest starts at position 6.
  const PathRange range = RangeBelow(folder, kLocalSeparator);
  DbReadLock lock(*m_pDatabase);
  // Only the folder's own files: nothing after the folder's part holds a separator.
  SqlStatement select(lock.Connection(),
                      std::string(kStoredHashColumns) +
                          "ToMeFileHashes WHERE path>=?1 AND path<?2 AND instr(substr(path, ?3), '/')=0 ORDER BY id;",
                      {range.low, range.high, static_cast<std::int64_t>(range.low.size() + 1)});
  while (select.Step() == SQLITE_ROW) rows.emplace(select.Text(1), ReadStoredHash(select));
  return rows;
}

// An empty file.checksum on return means that no content is known and nothing was queued; the
// result code then tells how the hashing ended. A reused checksum returns kChecksumDone.
int BrowseDb::UpdateToMeFileHash(FileHashRow& file, const std::optional<StoredHash>& stored) {
  file.checksum.clear();
  if (!m_pDatabase) return kChecksumStopped;
  std::string reused;
  // The shares are asked only when the own row does not fit. The lock lives in this block alone,
  // so it is not held while a large file is hashed below.
  if (!stored || !Describes(*stored, file)) {
    DbReadLock lock(*m_pDatabase);
    sqlite3* db = lock.Connection();
    // A file that is shared too was hashed by the shares side already.
    SqlStatement share(db, "SELECT 1 FROM FileHashes WHERE path=?1 AND " + std::string(kInLiveShare) + ";",
                       {file.path});
    if (share.Step() == SQLITE_ROW) {
      std::optional<StoredHash> shared = FindStoredHash(db, "FileHashes", file.path);
      if (shared && Describes(*shared, file)) reused = shared->checksum;
    }
  }

  int result = kChecksumDone;
  if (stored && Describes(*stored, file)) {
    file.checksum = stored->checksum;
  } else if (!reused.empty()) {
    file.checksum = reused;
  } else {
    std::string computed;
    result = RunChecksum(file.path, computed);
    if (result == kChecksumDone || result == kChecksumDonePaused) file.checksum = computed;
  }
  // A hash that was stopped or failed leaves the stored row as it was, neither confirmed nor
  // changed.
  if (file.checksum.empty()) return result;

  if (stored) ConfirmHashRow(stored->id);
  // The keys queued with each statement name the content whose local availability the write
  // changes.
  const HashSizeKey now{file.checksum, file.size};
  if (!stored) {
    QueueStatement({"INSERT INTO ToMeFileHashes (path, checksum, modifiedTime, size) VALUES (?1, ?2, ?3, ?4);",
                    {file.path, file.checksum, file.modifiedNs, file.size}},
                   {now});
  } else if (Describes(*stored, file)) {
    // A live, confirmed row stays as it is: nothing to write.
    if (stored->deleted || !stored->updated) {
      std::vector<HashSizeKey> changed;
      // Reviving a deleted row makes its content available again, so its key is reported. A live
      // row that only lacked confirmation changes no availability and is queued with an empty
      // list.
      if (stored->deleted) changed.push_back(now);
      QueueStatement({"UPDATE ToMeFileHashes SET deleted=0, updated=1 WHERE id=?1;", {stored->id}},
                     std::move(changed));
    }
  } else {
    std::vector<HashSizeKey> changed;
    // Overwriting a live row takes one content away and brings another. A row of 500 bytes whose
    // file now has 700 reports the old checksum with 500 and the new one with 700; a deleted row
    // had nothing to take away.
    if (!stored->deleted) changed.push_back({stored->checksum, stored->size});
    changed.push_back(now);
    QueueStatement({"UPDATE ToMeFileHashes SET checksum=?2, modifiedTime=?3, size=?4, deleted=0, updated=1 "
                    "WHERE id=?1;",
                    {stored->id, file.checksum, file.modifiedNs, file.size}},
                   std::move(changed));
  }
  return result;
}

void BrowseDb::ConfirmHashRow(std::int64_t id) {
  MutexLock guard(m_unconfirmedMutex);
  // The set exists only at times; without it there is nothing to confirm. Erasing an id that is
  // not in it does no harm.
  if (m_unconfirmedHashIds) m_unconfirmedHashIds->erase(id);
}

// Answers from the rows alone, without looking at the disk. The size must match exactly, so 0
// means an empty file here and not an unknown size as in FindLocalCopies. A failed query counts as
// not available.
bool BrowseDb::IsAvailableLocally(const std::string& checksum, std::int64_t size) {
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(),
                      "SELECT 1 FROM ToMeFileHashes WHERE checksum=?1 AND size=?2 AND deleted=0 UNION ALL "
                      "SELECT 1 FROM FileHashes WHERE checksum=?1 AND size=?2 AND deleted=0 AND " +
                          std::string(kInLiveShare) + " LIMIT 1;",
                      {checksum, size});
  return select.Step() == SQLITE_ROW;
}

std::set<HashSizeKey> BrowseDb::AvailableLocally(const std::vector<HashSizeKey>& keys) {
  std::set<HashSizeKey> available;
  if (!m_pDatabase || keys.empty()) return available;
  // One statement for up to kKeysPerLookUp keys: the last key fills the
  // places the others leave, so one prepared text serves every look-up.
  constexpr std::size_t kKeysPerLookUp = 64;
  static const std::string sql = [] {
    std::string text = "WITH keys(checksum, size) AS (VALUES ";
    for (std::size_t i = 0; i < kKeysPerLookUp; ++i) {
      // Key i takes the parameters 2i+1 and 2i+2: the first pair is ?1, ?2 and the last, for i=63,
      // is ?127, ?128. The values below must be added in the same order.
      text += (i ? ", (?" : "(?") + std::to_string(2 * i + 1) + ", ?" + std::to_string(2 * i + 2) + ")";
    }
    return text +
           ") SELECT checksum, size FROM keys AS wanted WHERE EXISTS (SELECT 1 FROM ToMeFileHashes WHERE "
           "ToMeFileHashes.checksum=wanted.checksum AND ToMeFileHashes.size=wanted.size AND deleted=0) OR EXISTS "
           "(SELECT 1 FROM FileHashes WHERE FileHashes.checksum=wanted.checksum AND FileHashes.size=wanted.size "
           "AND deleted=0 AND " +
           std::string(kInLiveShare) + ");";
  }();
  DbReadLock lock(*m_pDatabase);
  for (std::size_t start = 0; start < keys.size(); start += kKeysPerLookUp) {
    std::vector<SQLite3Value> values;
    values.reserve(2 * kKeysPerLookUp);
    for (std::size_t i = 0; i < kKeysPerLookUp; ++i) {
      // With 100 keys the second round starts at 64: places 0 to 35 take keys 64 to 99, and the
      // other 28 repeat key 99. The repeats vanish in the result set.
      const HashSizeKey& key = keys[std::min(start + i, keys.size() - 1)];
      values.emplace_back(key.checksum);
      values.emplace_back(key.size);
    }
    SqlStatement select(lock.Connection(), sql, values);
    int rc = select.Step();
    while (rc == SQLITE_ROW) {
      available.insert({select.Text(0), select.Int64(1)});
      rc = select.Step();
    }
    if (rc != SQLITE_DONE) Log("BROWSE: Could not look up which content is here; taken as not here");
  }
  return available;
}

bool BrowseDb::FindToMeFileByPath(FileHashRow& file) {
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(),
                      "SELECT size, checksum, modifiedTime FROM ToMeFileHashes WHERE path=?1 AND deleted=0 LIMIT 1;",
                      {file.path});
  if (select.Step() != SQLITE_ROW) return false;
  file.size = select.Int64(0);
  file.checksum = select.Text(1);
  file.modifiedNs = select.Int64(2);
  return true;
}

// relativePath starts at the ToMe folder, so unlike in LocalPathOf the nick must already be part
// of it. A size of 0 means unknown. If no candidate holds up, the file's own place is returned, so
// a non-empty result does not prove that a file is there.
std::string BrowseDb::FindLocalCopies(const std::string& relativePath, const std::string& checksum,
                                      std::int64_t size) {
  if (!m_pDatabase) return "";
  const std::string toMe = GetToMeDir();
  const std::optional<std::string> own =
      toMe.empty() ? std::nullopt : platform::JoinUnder(toMe, SplitTreePath(relativePath));
  if (!own) {
    Log("BROWSE: FindLocalCopies: the path cannot lie in the ToMe folder");
    return "";
  }

  struct Candidate {
    std::string path;
    std::int64_t size;
  };
  // Candidates are copied out so that the disk is checked after the read lock is released. The own
  // place comes first and is preferred, then the rows with this checksum by id.
  std::vector<Candidate> candidates;
  {
    DbReadLock lock(*m_pDatabase);
    sqlite3* db = lock.Connection();
    SqlStatement self(db, "SELECT path, size FROM ToMeFileHashes WHERE path=?1 AND deleted=0 LIMIT 1;", {*own});
    if (self.Step() == SQLITE_ROW) candidates.push_back({self.Text(0), self.Int64(1)});
    SqlStatement same(db,
                      "SELECT path, size FROM ToMeFileHashes WHERE checksum=?1 AND (?2=0 OR size=?2) AND deleted=0 "
                      "ORDER BY id;",
                      {checksum, size});
    while (same.Step() == SQLITE_ROW) candidates.push_back({same.Text(0), same.Int64(1)});
  }
  for (const Candidate& candidate : candidates) {
    // A row may outlive its file, or name a place outside the folder
    // (another ToMe folder, a link): only what is there now counts.
    const auto inside = ComponentsInside(toMe, candidate.path, kLocalSeparator);
    if (!inside || inside->empty() || !platform::JoinUnder(toMe, *inside)) continue;
    // When the caller gives no size, the file must still have the size stored in its row.
    if (ExistsWithSize(candidate.path, size != 0 ? size : candidate.size)) return candidate.path;
  }
  return *own;
}

// Returns the statements for the caller to run and writes nothing itself. Deleted rows are left
// alone, and a path that cannot lie in the ToMe folder gives an empty list.
BrowseDb::Statements BrowseDb::MarkToMeHashesNotUpdated(const BrowseEntry& entry) {
  if (!m_pDatabase || entry.nick.empty()) return {};
  const std::optional<std::string> local = LocalPathOf(entry.nick, entry.path);
  if (!local) return {};
  if (!entry.IsFolder()) {
    return {{"UPDATE ToMeFileHashes SET updated=0 WHERE path=?1 AND deleted=0;", {*local}}};
  }
  // The 1 is the number of the first parameter in the condition, so the values it returns must be
  // bound from ?1 on, with none before them.
  PathCondition below = PathAndBelow("path", *local, kLocalSeparator, 1);
  return {{"UPDATE ToMeFileHashes SET updated=0 WHERE deleted=0 AND " + below.sql + ";", std::move(below.values)}};
}
