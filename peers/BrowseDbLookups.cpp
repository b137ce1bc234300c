// Reading rows of the browse tables.
#include "base/Logger.h"
#include "peers/BrowseDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

// Turns rows of the browse tables into structs and runs the queries that find them. FindEntry,
// GetChildEntries and GetNewEntriesOfUser all go through RunEntryQuery, which takes the read lock
// and collects the entries. Entry columns are read by fixed position, so a query feeding
// ReadEntryRow must keep the table's column order and may add columns only at the end. The ToMe
// folder is kept here too, behind its own mutex.
void BrowseDb::ReadEntryRow(const SqlStatement& row, BrowseEntry& entry) {
  entry.id = row.Int64(BrowseEntry::kColId);
  entry.nick = row.Text(BrowseEntry::kColNick);
  entry.path = row.Text(BrowseEntry::kColPath);
  entry.name = row.Text(BrowseEntry::kColName);
  entry.status = row.Int(BrowseEntry::kColStatus);
  entry.viewed = row.Int(BrowseEntry::kColViewed);
  entry.type = row.Int(BrowseEntry::kColType);
  entry.hash = row.Text(BrowseEntry::kColHash);
  entry.dateMod = row.Int64(BrowseEntry::kColDateMod);
  entry.files = row.Int(BrowseEntry::kColFiles);
  entry.folders = row.Int(BrowseEntry::kColFolders);
  entry.size = row.Int64(BrowseEntry::kColSize);
  entry.parent = row.Int64(BrowseEntry::kColParent);
  entry.dateAdd = row.Int64(BrowseEntry::kColDateAdd);
  entry.subscribeLevel = row.Int(BrowseEntry::kColSubscribeLevel);
}

// Columns are read by number and 0 and 1 are skipped, so the query behind the row must keep this
// order.
void BrowseDb::ReadAlbumRow(const SqlStatement& row, AlbumInfo& album) {
  album.name = row.Text(2);
  album.caption = row.Text(3);
  album.count = row.Int(4);
  album.thumbnailSize = row.Int64(5);
  album.thumbnailItem = row.Text(6);
  album.added = row.Int64(7);
}

void BrowseDb::GetProgressTrackers(std::shared_ptr<ProgressTracker>& fileTracker,
                                   std::shared_ptr<ProgressTracker>& scanTracker) const {
  fileTracker = m_fileTracker;
  scanTracker = m_scanTracker;
}

// Returns a copy, since the folder can change between two calls; code that needs one consistent
// folder should read it once, as FindLocalCopies does.
std::string BrowseDb::GetToMeDir() const {
  MutexLock guard(m_toMeDirMutex);
  return m_strToMeDir;
}

void BrowseDb::SetToMeDir(const std::string& path) {
  // Trailing separators go, so "/data/tome//" is stored as "/data/tome", while "/" itself stays.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  MutexLock guard(m_toMeDirMutex);
  m_strToMeDir = folder;
}

// Old entries are dropped even when the query cannot run.
bool BrowseDb::RunEntryQuery(const BoundStatement& query, std::vector<BrowseEntry>& entries) {
  entries.clear();
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), query.sql, query.values);
  return select.Ok() && CollectEntries(select, entries);
}

// False means either no such row or a failed query, and entry is then left untouched.
bool BrowseDb::FindEntry(const std::string& nick, const std::string& path, BrowseEntry& entry) {
  if (nick.empty()) return false;
  std::vector<BrowseEntry> found;
  if (!RunEntryQuery({"SELECT * FROM BrowseData WHERE nick=?1 AND path=?2 LIMIT 1;", {nick, path}}, found) ||
      found.empty()) {
    return false;
  }
  entry = std::move(found.front());
  return true;
}

bool BrowseDb::GetChildEntries(std::map<std::string, BrowseEntry>& children, std::int64_t parent) {
  children.clear();
  std::vector<BrowseEntry> rows;
  const bool ok = RunEntryQuery({"SELECT * FROM BrowseData WHERE parent=?1;", {parent}}, rows);
  for (BrowseEntry& row : rows) {
    // The name is copied first because the whole row is moved in the same call. Of two children
    // with the same name, the first one read stays.
    std::string name = row.name;
    children.emplace(std::move(name), std::move(row));
  }
  return ok;
}

// Both ends of the span count. The alias _parent carries the outer row's parent into the subquery,
// where plain parent would mean the inner row's. If folder 7 and a file with parent 7 were both
// added in the span, only the folder is listed. The alias comes after the * columns, so their
// positions hold.
bool BrowseDb::GetNewEntriesOfUser(std::int64_t from, std::int64_t to, const std::string& nick, int limit,
                                   std::vector<BrowseEntry>& entries) {
  // An entry whose folder was added in the same span is shown through that folder.
  return RunEntryQuery({"SELECT *, parent AS _parent FROM BrowseData WHERE dateAdd BETWEEN ?1 AND ?2 AND nick=?3 "
                        "AND NOT EXISTS (SELECT * FROM BrowseData WHERE dateAdd BETWEEN ?1 AND ?2 AND nick=?3 "
                        "AND id=_parent) ORDER BY type DESC, dateAdd DESC, LOWER(path) ASC LIMIT ?4;",
                        {from, to, nick, static_cast<std::int64_t>(limit)}},
                       entries);
}
