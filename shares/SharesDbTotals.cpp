// What the share picker shows for a folder, the totals for the statistics,
// and the totals that each folder row carries for its subtree.
#include <algorithm>
#include <set>

#include "base/Logger.h"
#include "settings/SettingsStore.h"
#include "shares/PathRange.h"
#include "shares/SharesDb.h"
#include "storage/BoundStatement.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

// Builds a piece of attribute text for the picker. A folder that is only the destination gets just
// its type, and one that is neither gets an empty string, as does a failed look-up.
std::string SharesDb::IsFolderSharedOrDestination(const std::string& folder) {
  if (!m_pDatabase) return std::string();
  if (folder.empty()) {
    Log("SHARES:: Invalid parameters in IsFolderSharedOrDestination!");
    return std::string();
  }
  std::string text;
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  // Local paths compare byte for byte.
  if (settings && settings->GetToMeDir() == folder) text = " type=\"destination\" ";
  bool shared = false;
  {
    // The lock is needed only for the id look-up and ends with this block, before HasAnyPermission
    // is called.
    DbReadLock lock(*m_pDatabase);
    sqlite3* db = lock.Connection();
    shared = db && LiveFromMeId(db, folder, false) > 0;
  }
  if (!shared) return text;
  text = text.empty() ? " type=\"shared\" " : " type=\"both\" ";
  // A shared destination folder without grants gives: unshared="1" type="both", with a space at
  // each end.
  return (HasAnyPermission(folder, false) ? " unshared=\"0\"" : " unshared=\"1\"") + text;
}

bool SharesDb::GetTotals(std::int32_t& folders, std::int32_t& files, std::int64_t& bytes) {
  folders = 0;
  files = 0;
  bytes = 0;
  if (!m_pDatabase) return false;
  struct Share {
    std::string path;
    std::int64_t folders, files, bytes;
  };
  // All rows are read before any is added up, because the nesting test compares each share with
  // the whole list.
  std::vector<Share> shares;
  {
    DbReadLock lock(*m_pDatabase);
    SqlStatement select(lock.Connection(), "SELECT path, folders, files, size FROM FromMeShares WHERE deleted=0;");
    if (!select.Ok()) return false;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      shares.push_back({select.Text(0), select.Int64(1), select.Int64(2), select.Int64(3)});
    }
    // A read that breaks off fails as a whole, with the outputs still zero, instead of giving a
    // partial sum.
    if (rc != SQLITE_DONE) return false;
  }
  // A share inside another is counted in the outer one's totals already.
  std::int64_t folderSum = 0;
  std::int64_t fileSum = 0;
  for (const Share& share : shares) {
    // The list also holds the share itself, so LiesBelow has to be false for equal paths, or no
    // share would be counted.
    const bool nested = std::any_of(shares.begin(), shares.end(),
                                    [&](const Share& outer) { return LiesBelow(share.path, outer.path, '/'); });
    if (nested) continue;
    // The stored count covers only the folders below the share, so one is added for the share's
    // own folder. With /a holding 3 folders and /a/b shared as well, /a/b is skipped and the
    // result is 4.
    folderSum += share.folders + 1;
    fileSum += share.files;
    bytes += share.bytes;
  }
  folders = static_cast<std::int32_t>(folderSum);
  files = static_cast<std::int32_t>(fileSum);
  return true;
}

// Gives the stored numbers of one share, without the extra folder that GetTotals adds. An unknown
// or deleted share returns false with zeros.
bool SharesDb::GetShareTotals(const std::string& sharePath, std::int32_t& folders, std::int32_t& files,
                              std::int64_t& bytes) {
  folders = 0;
  files = 0;
  bytes = 0;
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), "SELECT folders, files, size FROM FromMeShares WHERE path=?1 AND deleted=0;",
                      {sharePath});
  if (select.Step() != SQLITE_ROW) return false;
  folders = static_cast<std::int32_t>(select.Int64(0));
  files = static_cast<std::int32_t>(select.Int64(1));
  bytes = select.Int64(2);
  return true;
}

// Adds up direct children only and relies on the totals that each subfolder's row already carries,
// so deeper folders must be stored first. Two files of 10 and 5 bytes beside a subfolder with
// files=3, folders=1 and size=20 give 5 files, 2 folders and 35 bytes.
bool SharesDb::ReadFolderTotals(sqlite3* db, const std::string& sharePath, std::int64_t folderId,
                                FolderTotals& totals) {
  totals = FolderTotals();
  // A deleted child still counts for the time: its deletion is news to friends.
  SqlStatement select(db,
                      "SELECT COALESCE(SUM(CASE WHEN deleted=0 THEN size END), 0), "
                      "COALESCE(SUM(CASE WHEN deleted=0 THEN CASE WHEN type=1 THEN files ELSE 1 END END), 0), "
                      "COALESCE(SUM(CASE WHEN deleted=0 AND type=1 THEN folders + 1 END), 0), "
                      "MAX(COALESCE(MAX(modifiedTime), 0), COALESCE(MAX(dateAdded), 0)) FROM " +
                          ShareTableName(sharePath) + " WHERE parent=?1;",
                      {folderId});
  // An aggregate without GROUP BY yields one row even for an empty folder, so a missing row means
  // the query failed.
  if (select.Step() != SQLITE_ROW) {
    Log("SHARES: Could not add up a folder of " + sharePath);
    return false;
  }
  totals.bytes = select.Int64(0);
  totals.files = select.Int64(1);
  totals.folders = select.Int64(2);
  totals.newest = select.Int64(3);
  return true;
}

// The stored time only moves forward: with 100 stored and a newest child of 90 it stays 100. IS
// NOT also treats a NULL total as different, so it gets filled in.
bool SharesDb::StoreFolderTotals(sqlite3* db, const std::string& sharePath, std::int64_t folderId) {
  FolderTotals totals;
  if (!ReadFolderTotals(db, sharePath, folderId, totals)) return false;
  // Written only when something differs: a rescan of an unchanged tree writes nothing.
  return RunBoundStatements(
      db, {{"UPDATE " + ShareTableName(sharePath) +
                " SET files=?1, folders=?2, size=?3, modifiedTime=MAX(COALESCE(modifiedTime, 0), ?4) "
                "WHERE id=?5 AND (files IS NOT ?1 OR folders IS NOT ?2 OR size IS NOT ?3 OR "
                "COALESCE(modifiedTime, 0) < ?4);",
            {totals.files, totals.folders, totals.bytes, totals.newest, folderId}}});
}

// Climbs from the given folder to the top, storing the lower folder first because its parent's sum
// reads that row. With 7 inside 3 inside the share's root, it stores 7, then 3, and stops at
// parent 0. The share's own row is left to StoreShareTotals.
bool SharesDb::StoreRolledUpTotals(sqlite3* db, const std::string& sharePath, std::int64_t folderId) {
  std::set<std::int64_t> visited;  // a damaged table must not loop for ever
  while (folderId != 0 && visited.insert(folderId).second) {
    if (!StoreFolderTotals(db, sharePath, folderId)) return false;
    SqlStatement parent(db, "SELECT parent FROM " + ShareTableName(sharePath) + " WHERE id=?1;", {folderId});
    // A folder whose row is not found ends the climb like the root does.
    folderId = parent.Step() == SQLITE_ROW ? parent.Int64(0) : 0;
  }
  return true;
}

// Sums the top-level entries, those with parent 0, so it belongs after the folder rows are up to
// date.
bool SharesDb::StoreShareTotals(sqlite3* db, const std::string& sharePath) {
  FolderTotals totals;
  if (!ReadFolderTotals(db, sharePath, 0, totals)) return false;
  // Here ?1 is folders and ?2 is files, the reverse of StoreFolderTotals.
  return RunBoundStatements(db, {{"UPDATE FromMeShares SET folders=?1, files=?2, size=?3, "
                                  "modifiedTime=MAX(COALESCE(modifiedTime, 0), ?4) WHERE path=?5 AND deleted=0;",
                                  {totals.folders, totals.files, totals.bytes, totals.newest, sharePath}}});
}
