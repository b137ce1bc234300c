// Subscribing to a friend's folder, and the look-ups of single rows that the
// pages and the controller ask for.
#include "base/Logger.h"
#include "peers/BrowseDb.h"
#include "shares/PathRange.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

BrowseDb::Statements BrowseDb::BuildSubscribeLevelSql(const std::string& nick, const std::string& path, int level) {
  BrowseEntry folder;
  if (!m_pDatabase || !FindEntry(nick, path, folder)) return {};
  const std::int64_t value = level == 1 ? 1 : 0;
  const std::int64_t folderType = BrowseEntry::kFolder;
  Statements statements{{"UPDATE BrowseData SET subscribeLevel=?2 WHERE id=?1;", {folder.id, value}}};
  // Every folder below it: the friend's whole tree below the root, else one range of paths.
  if (folder.path.empty()) {
    statements.push_back(
        {"UPDATE BrowseData SET subscribeLevel=?1 WHERE nick=?2 AND type=?3;", {value, nick, folderType}});
  } else {
    const PathRange below = RangeBelow(folder.path, kTreeSeparator);
    statements.push_back({"UPDATE BrowseData SET subscribeLevel=?1 WHERE nick=?2 AND type=?3 AND path>=?4 AND path<?5;",
                          {value, nick, folderType, below.low, below.high}});
  }
  return statements;
}

bool BrowseDb::SetSubscribeLevel(const std::string& nick, const std::string& path, int level) {
  if (!m_pDatabase) return false;
  ProfileTimer timer("SetSubscribeLevel on " + path + " for " + nick);
  // A page request: it waits for a parse and pauses a ToMe worker, and the
  // subtree it reads stays as it is until the transaction has run.
  ScopedUserLock user(*this, nick, false);
  if (!user.Locked()) return false;
  const Statements statements = BuildSubscribeLevelSql(nick, path, level);
  if (!RunStatements(statements)) {
    Log("BROWSE:: SetSubscribeLevel failed on " + path + " for " + nick);
    return false;
  }
  timer.Log("Done");
  return true;
}

bool BrowseDb::GetSubscribedFolders(int limit, std::vector<BrowseEntry>& folders) {
  folders.clear();
  if (!m_pDatabase || limit < 1) return m_pDatabase != nullptr;
  return RunEntryQuery({"SELECT folder.* FROM BrowseData folder LEFT JOIN BrowseData parent ON parent.id=folder.parent "
                        "WHERE folder.subscribeLevel=1 AND folder.type=?1 AND "
                        "(parent.id IS NULL OR parent.subscribeLevel IS NOT 1) "
                        "ORDER BY folder.nick, folder.path LIMIT ?2;",
                        {std::int64_t{BrowseEntry::kFolder}, std::int64_t{limit}}},
                       folders);
}

bool BrowseDb::GetEntryById(std::int64_t id, BrowseEntry& entry) {
  if (!m_pDatabase || id < 1) return false;
  std::vector<BrowseEntry> found;
  if (!RunEntryQuery({"SELECT * FROM BrowseData WHERE id=?1;", {id}}, found) || found.empty()) return false;
  entry = std::move(found.front());
  return true;
}

bool BrowseDb::FindToMeFile(const std::string& path, const std::string& checksum, std::int64_t size) {
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(),
                      "SELECT 1 FROM ToMeFileHashes WHERE path=?1 AND size=?2 AND deleted=0 AND (?3='' OR checksum=?3) "
                      "LIMIT 1;",
                      {path, size, checksum});
  return select.Step() == SQLITE_ROW;
}
