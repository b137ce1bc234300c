// What the share picker shows for a folder, and the totals for the statistics.
#include "base/Logger.h"
#include "settings/SettingsStore.h"
#include "shares/PathRange.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/ScopedDbLock.h"
#include "storage/SqlStatement.h"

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
    ScopedDbLock lock(*m_pDatabase, true);
    sqlite3* db = lock.Connection();
    shared = db && LiveFromMeId(db, folder, false) > 0;
  }
  if (!shared) return text;
  text = text.empty() ? " type=\"shared\" " : " type=\"both\" ";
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
  std::vector<Share> shares;
  {
    ScopedDbLock lock(*m_pDatabase, true);
    SqlStatement select(lock.Connection(), "SELECT path, folders, files, size FROM FromMeShares WHERE deleted=0;");
    if (!select.Ok()) return false;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      shares.push_back({select.Text(0), select.Int64(1), select.Int64(2), select.Int64(3)});
    }
    if (rc != SQLITE_DONE) return false;
  }
  // A share inside another is counted in the outer one's totals already.
  std::int64_t folderSum = 0;
  std::int64_t fileSum = 0;
  for (const Share& share : shares) {
    const bool nested = std::any_of(shares.begin(), shares.end(),
                                    [&](const Share& outer) { return LiesBelow(share.path, outer.path, '/'); });
    if (nested) continue;
    folderSum += share.folders + 1;
    fileSum += share.files;
    bytes += share.bytes;
  }
  folders = static_cast<std::int32_t>(folderSum);
  files = static_cast<std::int32_t>(fileSum);
  return true;
}

bool SharesDb::GetShareTotals(const std::string& sharePath, std::int32_t& folders, std::int32_t& files,
                              std::int64_t& bytes) {
  folders = 0;
  files = 0;
  bytes = 0;
  if (!m_pDatabase) return false;
  ScopedDbLock lock(*m_pDatabase, true);
  SqlStatement select(lock.Connection(), "SELECT folders, files, size FROM FromMeShares WHERE path=?1 AND deleted=0;",
                      {sharePath});
  if (select.Step() != SQLITE_ROW) return false;
  folders = static_cast<std::int32_t>(select.Int64(0));
  files = static_cast<std::int32_t>(select.Int64(1));
  bytes = select.Int64(2);
  return true;
}
