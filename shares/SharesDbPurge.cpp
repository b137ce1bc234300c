// Rows marked deleted are kept for a while so that friends' incremental
// listings can tell them what went; valid_browse is the oldest time from
// which deletions are still known.
#include "base/Logger.h"
#include "platform/Env.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/BoundStatement.h"
#include "storage/Database.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

constexpr std::int64_t kKeepDeleted = 432000;  // five days, in seconds

}  // namespace

bool SharesDb::PurgeDeletedRows() {
  if (!m_pDatabase) return false;
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  if (!settings) {
    Log("SHARES: No settings store: deleted rows are kept");
    return false;
  }
  const std::int64_t cut = platform::GetEnv().UnixTime() - kKeepDeleted;
  ScopedTransaction transaction(*m_pDatabase, "SHARES: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  // Moved forward first, in the same transaction: no friend may be told
  // "nothing went since" about a time whose deletions are gone.
  std::int64_t validBrowse = settings->GetValidBrowse();
  bool ok = true;
  if (cut > validBrowse) {
    ok = settings->SetValidBrowse(cut);
    validBrowse = cut;
  }
  std::vector<std::string> live;
  std::vector<std::string> removed;
  {
    SqlStatement select(db, "SELECT path, deleted, modifiedTime FROM FromMeShares;");
    while (select.Step() == SQLITE_ROW) {
      if (select.Int64(1) == 0) {
        live.push_back(select.Text(0));
      } else if (select.Int64(2) < validBrowse) {
        removed.push_back(select.Text(0));
      }
    }
  }
  std::vector<BoundStatement> purge;
  for (const std::string& share : live) {
    purge.push_back({"DELETE FROM " + ShareTableName(share) + " WHERE deleted=1 AND modifiedTime<?1;", {validBrowse}});
  }
  for (const std::string& share : removed) {
    // Normally dropped when the database closed after the removal.
    purge.push_back({"DROP TABLE IF EXISTS " + ShareTableName(share) + ";", {}});
    purge.push_back({"DELETE FROM FromMeShares WHERE path=?1 AND deleted=1;", {share}});
  }
  purge.push_back({"DELETE FROM FileHashes WHERE deleted=1 AND dateDeleted<?1;", {cut}});
  ok = ok && RunBoundStatements(db, purge) && transaction.Commit();
  if (!ok) Log("SHARES: Purging deleted rows failed; they are kept");
  return ok;
}
