// The status model of friends' entries and the operations that change
// statuses in bulk. Folder scopes are path ranges, never LIKE patterns: a
// folder's range holds exactly the paths below it ("Music" is not a prefix
// of "Music2", and "_" in a name is no wildcard).
#include "peers/BrowseDb.h"
#include "shares/PathRange.h"
#include "storage/Database.h"

namespace {

// The friend's rows in a scope, with its values bound from ?1 on.
struct Scope {
  std::string sql;
  std::vector<SQLite3Value> values;
};

// The rows of the friend at the folder's path and below it (or below only).
Scope FolderScope(const BrowseEntry& entry, bool includeFolder) {
  Scope scope{"nick=?1", {entry.nick}};
  if (entry.path.empty()) return scope;
  if (includeFolder) {
    PathCondition condition = PathAndBelow("path", entry.path, kTreeSeparator, 2);
    scope.sql += " AND " + condition.sql;
    scope.values.insert(scope.values.end(), condition.values.begin(), condition.values.end());
  } else {
    const PathRange range = RangeBelow(entry.path, kTreeSeparator);
    scope.sql += " AND path>=?2 AND path<?3";
    scope.values.push_back(range.low);
    scope.values.push_back(range.high);
  }
  return scope;
}

Scope FileScope(const BrowseEntry& entry) { return {"nick=?1 AND path=?2", {entry.nick, entry.path}}; }

BoundStatement In(const Scope& scope, const std::string& head, const std::string& condition) {
  return {head + " WHERE " + scope.sql + " AND " + condition + ";", scope.values};
}

}  // namespace

int BrowseDb::StatusOf(const StatusInputs& inputs) {
  if (!inputs.listed) return inputs.local == LocalCopy::kAbsent ? -1 : kStatusLocalOnly;
  switch (inputs.local) {
    case LocalCopy::kSame:
      return kStatusDownloaded;
    case LocalCopy::kOlder:
      return kStatusOutdated;
    case LocalCopy::kAbsent:
      break;
  }
  if (inputs.availableElsewhere) return kStatusAvailable;
  return inputs.viewed ? kStatusViewed : kStatusNew;
}

BrowseDb::Statements BrowseDb::ResetToLocalOnly(const BrowseEntry& entry, bool deleteRemote) {
  if (!m_pDatabase || entry.nick.empty()) return {};
  if (!entry.IsFolder() && entry.path.empty()) return {};
  const Scope scope = entry.IsFolder() ? FolderScope(entry, false) : FileScope(entry);
  Statements statements;
  statements.push_back(In(scope, "UPDATE BrowseData SET status=CASE status WHEN 2 THEN 7 ELSE 5 END",
                          "type=0 AND status IN (2, 4)"));
  statements.push_back(deleteRemote ? In(scope, "DELETE FROM BrowseData", "type=0 AND status IN (0, 1, 3)")
                                    : In(scope, "UPDATE BrowseData SET status=6", "type=0 AND status IN (0, 1, 3)"));
  return statements;
}

BrowseDb::Statements BrowseDb::ResetToRemoteOnly(const BrowseEntry& entry) {
  if (!m_pDatabase || entry.nick.empty()) return {};
  if (!entry.IsFolder() && entry.path.empty()) return {};
  const Scope scope = entry.IsFolder() ? FolderScope(entry, true) : FileScope(entry);
  Statements statements;
  statements.push_back(In(scope,
                          "UPDATE BrowseData SET status=CASE WHEN status=5 THEN 6 "
                          "WHEN viewed=1 THEN 1 ELSE 0 END",
                          "type=0 AND status IN (2, 3, 4, 5, 7)"));
  if (entry.IsFolder()) {
    // Only local bits (5): nothing of the friend's is left; local bits
    // with remote ones (2-5): shown as seen (bit 1) until recomputed.
    statements.push_back(In(scope,
                            "UPDATE BrowseData SET status=CASE WHEN (status & ~32)=0 THEN 0 "
                            "WHEN (status & ~60)=0 THEN 2 ELSE status END",
                            "type=1"));
  }
  return statements;
}

bool BrowseDb::SetFileStatus(const std::string& nick, const std::string& path, int status) {
  if (!m_pDatabase) return false;
  if (!RunStatements({{"UPDATE BrowseData SET status=?3 WHERE nick=?1 AND path=?2 AND type=0;",
                       {nick, path, static_cast<std::int64_t>(status)}}})) {
    return false;
  }
  // The folders above hold the file's new status in their masks, which the
  // pages' status filter reads: a folder with a downloaded file shows among
  // the downloaded ones.
  BrowseEntry file;
  if (!FindEntry(nick, path, file) || file.IsFolder()) return true;
  return UpdateFolderTotalsUpwards(file.parent, GetLastMask(nick));
}

bool BrowseDb::DeleteEntry(const std::string& nick, const std::string& path) {
  if (!m_pDatabase) return false;
  // The delete trigger takes a folder's subtree.
  return RunStatements({{"DELETE FROM BrowseData WHERE nick=?1 AND path=?2;", {nick, path}}});
}
