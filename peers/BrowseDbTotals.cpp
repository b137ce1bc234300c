// Folder status masks and the totals that each folder row of a friend's tree
// carries for what lies below it, computed bottom-up. The long walks run on
// workers and page threads: they stop when the worker is told to, and a
// paused worker's walk ends with kWalkPaused so that its caller starts over.
#include <array>
#include <optional>
#include <set>

#include "base/Logger.h"
#include "base/Thread.h"
#include "peers/BrowseDb.h"
#include "shares/ListedNumbers.h"
#include "shares/PathRange.h"
#include "storage/BoundStatement.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

// The hash tables keep last-write times in nanoseconds, BrowseData in seconds.
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

constexpr const char* kChildStatusesSql = "SELECT DISTINCT status, type FROM BrowseData WHERE parent=?1;";

// One aggregate row over the children that the mask lets through. The
// sizes add up as TOTAL(), whose cast holds a sum past 2^63 at the largest
// integer: SUM() would fail the whole count on it.
std::string BuildCountSql(int mask) {
  return "SELECT CAST(TOTAL(size) AS INTEGER), COALESCE(SUM(CASE WHEN type=1 THEN files ELSE 1 END), 0), "
         "COALESCE(SUM(CASE WHEN type=1 THEN folders + 1 ELSE 0 END), 0), COALESCE(MAX(dateMod), 0) "
         "FROM BrowseData WHERE parent=?1" +
         BrowseDb::ShownRowsCondition(mask) + ";";
}

const std::string& CountSql(int mask) {
  static const std::array<std::string, BrowseDb::kAllStatusBits + 1> texts = [] {
    std::array<std::string, BrowseDb::kAllStatusBits + 1> built;
    for (int m = 0; m <= BrowseDb::kAllStatusBits; ++m) built[m] = BuildCountSql(m);
    return built;
  }();
  return texts[mask & BrowseDb::kAllStatusBits];
}

// Empty when the rows could not be read (the database busy past its wait):
// that is not a folder without children.
std::optional<int> ReadFolderStatus(sqlite3* db, std::int64_t folderId) {
  if (!db) return std::nullopt;
  SqlStatement select(db, kChildStatusesSql, {folderId});
  int mask = 0;
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    const std::int64_t status = select.Int64(0);
    if (select.Int64(1) == 1) {
      mask |= static_cast<int>(status & BrowseDb::kAllStatusBits);
    } else if (status >= 0 && status < BrowseDb::kStatusMissing) {
      mask |= 1 << status;
    }
  }
  if (rc != SQLITE_DONE) {
    Log("BROWSE: Could not read the statuses below folder " + std::to_string(folderId) + " (" + std::to_string(rc) +
        ")");
    return std::nullopt;
  }
  return mask;
}

bool ReadFolderCounts(sqlite3* db, std::int64_t folderId, int mask, BrowseDb::FolderCounts& counts) {
  counts = BrowseDb::FolderCounts();
  SqlStatement select(db, CountSql(mask), {folderId});
  if (select.Step() != SQLITE_ROW) return false;
  counts.size = select.Int64(0);
  counts.files = select.Int64(1);
  counts.folders = select.Int64(2);
  counts.dateMod = select.Int64(3);
  return true;
}

// A stop ends the count early; a pause waits until the rows are read, so a
// paused worker never sits on the database lock.
bool StopRequested() {
  const Halcor::Thread* current = Halcor::GetCurrentThread();
  return current && current->IsStopRequested();
}

// The rows that the condition selects (?1 is value); empty when they could
// not all be read, which a walk must not take for a folder without rows.
std::optional<std::vector<BrowseEntry>> ReadRows(sqlite3* db, const std::string& condition, std::int64_t value) {
  if (!db) return std::nullopt;
  std::vector<BrowseEntry> rows;
  SqlStatement select(db, "SELECT * FROM BrowseData WHERE " + condition, {value});
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    rows.emplace_back();
    BrowseDb::ReadEntryRow(select, rows.back());
  }
  if (rc != SQLITE_DONE) {
    Log("BROWSE: Could not read the rows of folder " + std::to_string(value) + " (" + std::to_string(rc) + ")");
    return std::nullopt;
  }
  return rows;
}

bool SameCounts(const BrowseEntry& row, const BrowseDb::FolderCounts& counts) {
  return row.files == counts.files && row.folders == counts.folders && row.size == counts.size &&
         row.dateMod == counts.dateMod;
}

BoundStatement StoreCountsStatement(std::int64_t folderId, const BrowseDb::FolderCounts& counts) {
  return {"UPDATE BrowseData SET files=?2, folders=?3, size=?4, dateMod=?5 WHERE id=?1;",
          {folderId, counts.files, counts.folders, counts.size, counts.dateMod}};
}

BoundStatement StoreStatusStatement(std::int64_t folderId, int mask) {
  return {"UPDATE BrowseData SET status=?2 WHERE id=?1;", {folderId, std::int64_t{mask}}};
}

}  // namespace

std::string BrowseDb::ShownRowsCondition(int mask) {
  std::string excluded;
  std::string terms;
  BuildStatusMaskSql(mask, excluded, terms);
  std::string condition = " AND ((type=0 AND status<" + std::to_string(BrowseDb::kStatusMissing);
  if (!excluded.empty()) condition += " AND status NOT IN (" + excluded + ")";
  return condition + ") OR (type=1 AND status" + terms + " != 0))";
}

bool BrowseDb::CountFolderContents(std::int64_t folderId, int mask, FolderCounts& counts) {
  counts = FolderCounts();
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  return lock.Connection() && ReadFolderCounts(lock.Connection(), folderId, mask, counts);
}

// The walks below go depth first, each folder finished after everything
// below it. They keep their own stack of folders instead of recursing: a
// friend's tree may be as deep as a listing may nest, and a worker's stack
// must not grow with it. A folder whose rows could not be read keeps what
// is stored for it, and so does every folder above it in the walk, whose
// values would be built on it; the walk goes on with the rest and ends
// with kWalkIncomplete.
namespace {

struct StatusFrame {
  std::int64_t id = 0;
  int previousMask = -1;
  bool complete = true;
  std::vector<BrowseEntry> children;  // by name
  std::size_t next = 0;
  std::vector<BoundStatement> statements;
};

struct TotalsFrame {
  std::int64_t id = 0;
  bool complete = true;
  std::vector<BrowseEntry> folders;  // by name
  std::size_t next = 0;
};

template <class Frame>
void LeaveUnfinished(std::vector<Frame>& stack, const Frame& frame, const char* what) {
  Log("BROWSE: Left the " + std::string(what) + " of folder " + std::to_string(frame.id) +
      " as they were; the next walk counts it again");
  if (!stack.empty()) stack.back().complete = false;
}

}  // namespace

int BrowseDb::GenerateFileStatusesInFolder(std::int64_t folderId, bool checkLocal, bool recurse, int previousMask) {
  if (!m_pDatabase) return kWalkDone;
  // Without checkLocal only outdated copies no longer listed (7) are
  // resolved: the other files are left to the mask's aggregate.
  const char* childrenSql =
      checkLocal ? "parent=?1 ORDER BY name;" : "parent=?1 AND (type=1 OR status=7) ORDER BY name;";
  auto enter = [this, childrenSql](std::int64_t id, int mask) {
    StatusFrame frame;
    frame.id = id;
    frame.previousMask = mask;
    DbReadLock lock(*m_pDatabase);
    std::optional<std::vector<BrowseEntry>> children = ReadRows(lock.Connection(), childrenSql, id);
    frame.complete = children.has_value();
    if (children) frame.children = std::move(*children);
    return frame;
  };
  bool complete = true;
  std::vector<StatusFrame> stack;
  stack.push_back(enter(folderId, previousMask));
  while (!stack.empty()) {
    StatusFrame& frame = stack.back();
    if (frame.next < frame.children.size()) {
      const BrowseEntry& child = frame.children[frame.next++];
      if (const int signal = CheckStopOrPause(); signal != kWalkDone) return signal;
      if (child.type == 1) {
        if (recurse) stack.push_back(enter(child.id, child.status));
        continue;
      }
      if ((child.status == kStatusNew || child.status == kStatusViewed) && checkLocal) {
        if (IsAvailableLocally(child.hash, child.size)) {
          frame.statements.push_back(
              {"UPDATE BrowseData SET status=?2 WHERE id=?1;", {child.id, std::int64_t{kStatusAvailable}}});
        }
      } else if (child.status == kStatusMissingOutdated) {
        // An outdated copy the friend no longer lists: what is on the disk stays.
        FileHashRow local;
        const std::optional<std::string> path = LocalPathOf(child.nick, child.path);
        if (path) local.path = *path;
        if (path && FindToMeFileByPath(local)) {
          frame.statements.push_back({"UPDATE BrowseData SET status=?2, size=?3, hash=?4, dateMod=?5 WHERE id=?1;",
                                      {child.id, std::int64_t{kStatusLocalOnly}, local.size, local.checksum,
                                       local.modifiedNs / kNanosecondsPerSecond}});
        } else {
          frame.statements.push_back({"DELETE FROM BrowseData WHERE id=?1;", {child.id}});
        }
      }
      continue;
    }
    // The statuses read are resolved even when a folder below could not be read.
    if (!frame.statements.empty()) {
      ScopedTransaction transaction(*m_pDatabase, "BROWSE: ");
      if (!transaction.Connection() || !RunBoundStatements(transaction.Connection(), frame.statements) ||
          !transaction.Commit()) {
        Log("BROWSE: Could not store the file statuses of folder " + std::to_string(frame.id));
      }
    }
    StatusFrame finished = std::move(frame);
    stack.pop_back();
    std::optional<int> mask;
    if (finished.complete) {
      DbReadLock lock(*m_pDatabase);
      mask = ReadFolderStatus(lock.Connection(), finished.id);
    }
    if (!mask) {
      complete = false;
      LeaveUnfinished(stack, finished, "status");
      continue;
    }
    if (finished.id != 0 && *mask != finished.previousMask) {
      DbWriteLock lock(*m_pDatabase);
      if (!RunBoundStatements(lock.Connection(), {StoreStatusStatement(finished.id, *mask)})) {
        Log("BROWSE: Could not store the status of folder " + std::to_string(finished.id));
      }
    }
  }
  return complete ? kWalkDone : kWalkIncomplete;
}

int BrowseDb::GenerateFoldersInfo(std::int64_t folderId, int mask) {
  if (!m_pDatabase) return kWalkDone;
  // Only the subfolders are walked; the files are counted by one aggregate.
  auto enter = [this](std::int64_t id) {
    TotalsFrame frame;
    frame.id = id;
    DbReadLock lock(*m_pDatabase);
    std::optional<std::vector<BrowseEntry>> folders =
        ReadRows(lock.Connection(), "parent=?1 AND type=1 ORDER BY name;", id);
    frame.complete = folders.has_value();
    if (folders) frame.folders = std::move(*folders);
    return frame;
  };
  bool complete = true;
  std::vector<TotalsFrame> stack;
  stack.push_back(enter(folderId));
  while (!stack.empty()) {
    TotalsFrame& frame = stack.back();
    if (frame.next < frame.folders.size()) {
      const std::int64_t child = frame.folders[frame.next++].id;
      if (const int signal = CheckStopOrPause(); signal != kWalkDone) return signal;
      stack.push_back(enter(child));
      continue;
    }
    const TotalsFrame finished = std::move(frame);
    stack.pop_back();
    if (!finished.complete) {
      complete = false;
      LeaveUnfinished(stack, finished, "totals");
      continue;
    }
    const std::int64_t id = finished.id;
    if (id == 0) continue;
    std::optional<std::vector<BrowseEntry>> self;
    FolderCounts counts;
    {
      DbReadLock lock(*m_pDatabase);
      self = ReadRows(lock.Connection(), "id=?1;", id);
      if (!self || self->empty() || !ReadFolderCounts(lock.Connection(), id, mask, counts)) {
        Log("BROWSE: Could not count the contents of folder " + std::to_string(id));
        complete = false;
        LeaveUnfinished(stack, finished, "totals");
        continue;
      }
    }
    // A walk over an unchanged tree writes nothing.
    if (SameCounts(self->front(), counts)) continue;
    DbWriteLock lock(*m_pDatabase);
    if (!RunBoundStatements(lock.Connection(), {StoreCountsStatement(id, counts)})) {
      Log("BROWSE: Could not store the totals of folder " + std::to_string(id));
    }
  }
  return complete ? kWalkDone : kWalkIncomplete;
}

int BrowseDb::RecountFolder(std::int64_t folderId, int mask, bool subtree) {
  BrowseEntry folder;
  if (!GetEntryById(folderId, folder)) return kWalkDone;
  if (const int result = GenerateFileStatusesInFolder(folderId, false, subtree, folder.status); result != kWalkDone) {
    return result;
  }
  if (subtree) return GenerateFoldersInfo(folderId, mask);
  FolderCounts counts;
  {
    DbReadLock lock(*m_pDatabase);
    if (!lock.Connection() || !ReadFolderCounts(lock.Connection(), folderId, mask, counts)) {
      Log("BROWSE: Could not count the contents of folder " + std::to_string(folderId));
      return kWalkIncomplete;
    }
  }
  if (SameCounts(folder, counts)) return kWalkDone;
  DbWriteLock lock(*m_pDatabase);
  if (!RunBoundStatements(lock.Connection(), {StoreCountsStatement(folderId, counts)})) {
    Log("BROWSE: Could not store the totals of folder " + std::to_string(folderId));
  }
  return kWalkDone;
}

bool BrowseDb::UpdateFolderTotalsUpwards(std::int64_t folderId, int mask) {
  if (!m_pDatabase) return false;
  // One unit of work: the pages never see a folder updated and its parent not.
  ScopedTransaction transaction(*m_pDatabase, "BROWSE: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  std::set<std::int64_t> visited;  // a damaged table must not loop for ever
  while (folderId != 0 && visited.insert(folderId).second) {
    const std::optional<std::vector<BrowseEntry>> rows = ReadRows(db, "id=?1;", folderId);
    if (!rows) return false;
    if (rows->empty()) break;
    const BrowseEntry& row = rows->front();
    const std::optional<int> status = ReadFolderStatus(db, folderId);
    FolderCounts counts;
    if (!status || !ReadFolderCounts(db, folderId, mask, counts)) return false;
    // Every stored value counts: a file that changed only its size leaves the
    // counts and the mask as they were, and its folders must still be updated.
    if (*status == row.status && SameCounts(row, counts)) break;
    if (!RunBoundStatements(db, {StoreCountsStatement(folderId, counts), StoreStatusStatement(folderId, *status)})) {
      return false;
    }
    folderId = row.parent;
  }
  return transaction.Commit();
}

int BrowseDb::RunWalkWithRetry(const std::string& nick, const std::function<int()>& walk) {
  for (;;) {
    const int result = walk();
    if (result == kWalkIncomplete) MarkTotalsUnfinished(nick);
    if (result != kWalkPaused) return result;
    // The pause gave up the friend's lock; the walk starts over once it is ours again.
    if (!LockUser(nick, true)) return kWalkStopped;
  }
}

int BrowseDb::GetFolderSummary(std::int64_t from, std::int64_t to, const std::string& nick, const std::string& path,
                               int& files, int& folders, std::int64_t& size) {
  files = 0;
  folders = 0;
  size = 0;
  if (!m_pDatabase) return 0;
  std::string sql = "SELECT type, status, size FROM BrowseData WHERE dateAdd BETWEEN ?1 AND ?2 AND nick=?3";
  std::vector<SQLite3Value> values = {from, to, nick};
  if (!path.empty()) {
    // Exactly the rows below the folder: "Music" does not reach "Music2" or "Mus_c".
    const PathRange range = RangeBelow(path, '\\');
    sql += " AND path >= ?4 AND path < ?5";
    values.push_back(range.low);
    values.push_back(range.high);
  }
  int seen = 0;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), sql + ";", values);
  while (select.Step() == SQLITE_ROW) {
    if (StopRequested()) break;
    if (select.Int64(0) == 1) {
      ++folders;
      continue;
    }
    ++files;
    size = listed::SaturatingAdd(size, select.Int64(2));
    const std::int64_t status = select.Int64(1);
    if (status >= 0 && status < BrowseDb::kStatusMissing) seen |= 1 << status;
  }
  for (int status = 0; status < BrowseDb::kStatusMissing; ++status) {
    if (seen & (1 << status)) return status;
  }
  return 0;
}
