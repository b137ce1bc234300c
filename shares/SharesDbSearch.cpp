// Search over the files a friend may see: a full-text table filled from the
// visible shares for each search and dropped after it. It lives in the
// connection's temp schema, so a search never writes to the user's file.
#include <algorithm>

#include "base/Logger.h"
#include "platform/Mutex.h"
#include "platform/NameRules.h"
#include "base/Text.h"
#include "settings/SettingsStore.h"
#include "shares/FriendPaths.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

namespace {

constexpr const char* kLimitKey = "search_result_limit";
constexpr std::int64_t kDefaultLimit = 1000;

// One search at a time in the process; taken before the Database lock.
Mutex& SearchLock() {
  static Mutex lock;
  return lock;
}

// Drops the table on every way out, also after a failed fill or query.
class SearchTable {
 public:
  explicit SearchTable(sqlite3* db) : m_db(db) {
    // One left by an interrupted search is emptied and used again.
    m_ok = SQLite3Exec(
               db, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.searchTable USING fts3(filepath, tags, filesize, hash);") ==
               SQLITE_OK &&
           SQLite3Exec(db, "DELETE FROM temp.searchTable;") == SQLITE_OK;
  }
  ~SearchTable() {
    if (SQLite3Exec(m_db, "DROP TABLE IF EXISTS temp.searchTable;") != SQLITE_OK) {
      Log("SHARES:: The search table could not be dropped");
    }
  }
  SearchTable(const SearchTable&) = delete;
  SearchTable& operator=(const SearchTable&) = delete;
  bool Ok() const { return m_ok; }

 private:
  sqlite3* m_db;
  bool m_ok = false;
};

// SQLite's substr counts characters of UTF-8 text.
std::int64_t CharacterCount(const std::string& text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

bool SharesDb::GenerateSearchXML(const std::string& userId, const std::string& query,
                                 std::vector<SearchResultRow>& out) {
  if (!m_pDatabase) return false;
  if (query.empty() || userId.empty()) {
    Log("SHARES:: Invalid parameters in GenerateSearchXML!");
    return false;
  }
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  std::int64_t limit = settings ? settings->GetInt64(kLimitKey) : 0;
  if (limit <= 0) limit = kDefaultLimit;

  MutexLock searching(SearchLock());
  // Shared: the fill reads the share tables and writes only the temp schema.
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return false;
  SearchTable table(db);
  if (!table.Ok()) {
    Log("SHARES:: The search table could not be made");
    return false;
  }
  for (const FriendShare& share : FriendShares(db)) {
    if (!MaySee(db, share.fromMe, userId, true, false)) continue;
    // Rows hold the folder's own name first; friends know the share by its friend name.
    const std::string sql =
        "INSERT INTO temp.searchTable (filepath, tags, filesize, hash) SELECT ?1 || substr(path, ?2), "
        "tag, size, checksum FROM " +
        ShareTableName(share.path) + " WHERE type=0 AND deleted=0;";
    if (SQLite3ExecBound(db, sql, {share.name, CharacterCount(ShareFolderName(share.path)) + 1}) != SQLITE_OK) {
      Log("SHARES:: The files of " + share.path + " could not be searched");
    }
  }
  std::vector<SearchResultRow> found;
  SqlStatement select(db, "SELECT filepath, filesize, hash FROM temp.searchTable WHERE filepath MATCH ?1 LIMIT ?2;",
                      {query, limit});
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    SearchResultRow row{select.Text(0), select.Int64(1), select.Text(2)};
    std::string reason;
    bool listable = true;
    for (std::size_t start = 0; listable && start <= row.filepath.size();) {
      const std::size_t end = std::min(row.filepath.find('\\', start), row.filepath.size());
      listable = platform::IsListableName(std::string_view(row.filepath).substr(start, end - start), &reason);
      start = end + 1;
    }
    if (!listable) {
      Log("SHARES:: Left out of the search results: \"" + EscapeControlCharacters(row.filepath) + "\": " + reason);
      continue;
    }
    found.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    Log("SHARES:: The search of " + userId + " failed: " + sqlite3_errmsg(db));
    return false;
  }
  std::move(found.begin(), found.end(), std::back_inserter(out));
  return true;
}
