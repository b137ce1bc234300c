// The listing of the user's shares that a friend's client browses: the
// shares the friend may see, under the names friends see them by, with
// their rows; whole, or only what changed since the friend's last listing.
#include <algorithm>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "platform/NameRules.h"
#include "settings/SettingsStore.h"
#include "shares/BrowseXml.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

namespace {

struct BrowseRow {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  bool folder = false;
  bool deleted = false;
  std::string mTime;
  std::int64_t modifiedTime = 0;
  std::string size;
  std::string folders;
  std::string files;
  std::string checksum;
  std::int64_t dateAdded = 0;
};

// Folders first, deleted before live, then by lower-cased name.
std::string ChildrenSql(const std::string& table, bool incremental, bool listAll) {
  const char* filter = !incremental ? "deleted=0"
                       : listAll    ? "(deleted=0 OR modifiedTime>?2 OR dateAdded>?2)"
                                    : "(modifiedTime>?2 OR dateAdded>?2)";
  return "SELECT id, name, path, type, deleted, modifiedTime, size, folders, files, checksum, dateAdded FROM " + table +
         " WHERE parent=?1 AND " + filter + " ORDER BY type=1 DESC, deleted DESC, lower(name), id;";
}

// A count column as text; 0 when it holds none.
std::int64_t CountOf(const std::string& text) {
  std::int64_t value = 0;
  return CharsToInt64(text.c_str(), value) && value > 0 ? value : 0;
}

void LogLeftOut(const std::string& what, const std::string& reason) {
  Log("SHARES:: Left out of the browse listing: \"" + EscapeControlCharacters(what) + "\": " + reason);
}

bool BrowseRowToXml(const BrowseRow& row, std::int64_t sharedSince, std::vector<std::string>& out) {
  const std::int64_t aTime = std::max(row.dateAdded, sharedSince);
  if (row.folder) {
    out.push_back(
        browse_xml::FolderStartLine(row.name, row.mTime, row.size, row.folders, row.files, aTime, row.deleted));
    return !row.deleted;  // a deleted folder's children are not listed
  }
  out.push_back(browse_xml::FileLine(row.name, row.size, row.mTime, row.checksum, aTime, row.deleted));
  return false;
}

}  // namespace

bool SharesDb::IsIncrementalBrowseAllowed(std::int64_t lastBrowse, const std::string& userId) {
  if (lastBrowse < 0 || !m_pDatabase || userId.empty()) return false;
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  if (!settings) return false;
  std::int64_t contactValid = -1;
  {
    DbReadLock lock(*m_pDatabase);
    if (!lock.Connection()) return false;
    SqlStatement select(lock.Connection(), "SELECT valid_browse FROM Contacts WHERE userid=?1;", {userId});
    if (select.Step() == SQLITE_ROW && !select.IsNull(0)) contactValid = select.Int64(0);
  }
  return contactValid != -1 && lastBrowse >= contactValid && lastBrowse >= settings->GetValidBrowse();
}

bool SharesDb::GenerateBrowseAnswer(const std::string& userId, std::int64_t lastBrowse, const std::string& uuid,
                                    std::vector<std::string>& out) {
  if (!m_pDatabase) return false;
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  if (!settings) {
    Log("SHARES:: No settings store: no browse answer");
    return false;
  }
  // Before any row is read: a row written while the answer is built is
  // newer than this and reaches the friend with the next listing. Nor later
  // than a running scan pass's start, the time its uncommitted rows carry.
  const std::int64_t now = platform::GetEnv().UnixTime();
  const std::int64_t browseTime = std::min(now, m_scanPassClock.RunningSince()) - 1;
  std::vector<std::string> body;
  bool incremental = false;
  if (!GenerateBrowseXML(userId, body, lastBrowse, uuid, incremental)) return false;
  out.reserve(out.size() + body.size() + 2);
  out.push_back(browse_xml::ResponseStartLine(browseTime, settings->GetUuid(), incremental));
  std::move(body.begin(), body.end(), std::back_inserter(out));
  out.push_back(browse_xml::kResponseEnd);
  return true;
}

bool SharesDb::GenerateBrowseXML(const std::string& userId, std::vector<std::string>& out, std::int64_t lastBrowse,
                                 const std::string& uuid, bool& incremental) {
  incremental = false;
  if (!m_pDatabase) return false;
  if (userId.empty()) {
    Log("SHARES:: Invalid parameters in GenerateBrowseXML!");
    return false;
  }
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  incremental = settings && IsIncrementalBrowseAllowed(lastBrowse, userId) && uuid == settings->GetUuid();

  // One hold for the whole body, so that it shows the tables at one moment.
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return false;
  std::vector<FriendShare> shares = FriendShares(db);
  std::erase_if(shares, [&](const FriendShare& share) { return !MaySee(db, share.fromMe, userId, true, false); });
  std::sort(shares.begin(), shares.end(),
            [](const FriendShare& a, const FriendShare& b) { return NaturalLessUtf8(a.name, b.name); });
  bool ok = true;
  for (const FriendShare& share : shares) {
    std::string reason;
    if (!platform::IsListableName(share.name, &reason) || !platform::IsFriendTreeEntry(share.name, 0, &reason)) {
      LogLeftOut(share.name, reason);
      continue;
    }
    const std::int64_t since = GetSharedSince(userId, share.path, false);
    // A share that became visible since the last listing is sent whole.
    ok = WriteShareElement(db, share, lastBrowse, incremental && since < lastBrowse, since, out) && ok;
  }
  return ok;
}

bool SharesDb::GenerateBrowseXMLForFolder(const std::string& sharePath, std::vector<std::string>* out,
                                          std::int64_t lastBrowse, bool incremental, std::int64_t sharedSince) {
  if (sharePath.empty() || !out) {
    Log("SHARES:: Invalid parameters in GenerateBrowseXMLForFolder!");
    return false;
  }
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return false;
  for (const FriendShare& share : FriendShares(db)) {
    if (share.path != sharePath) continue;
    std::string reason;
    if (!platform::IsListableName(share.name, &reason) || !platform::IsFriendTreeEntry(share.name, 0, &reason)) {
      LogLeftOut(share.name, reason);
      return false;
    }
    return WriteShareElement(db, share, lastBrowse, incremental, sharedSince, *out);
  }
  Log("SHARES:: GenerateBrowseXMLForFolder: " + sharePath + " is not a live share");
  return false;
}

bool SharesDb::WriteShareElement(sqlite3* db, const FriendShare& share, std::int64_t lastBrowse, bool incremental,
                                 std::int64_t sharedSince, std::vector<std::string>& out) {
  std::string folders = "0", files = "0", size = "0";
  std::int64_t modifiedTime = 0;
  {
    SqlStatement select(db, "SELECT folders, files, size, modifiedTime FROM FromMeShares WHERE id=?1 AND deleted=0;",
                        {share.id});
    if (select.Step() == SQLITE_ROW) {
      folders = select.Text(0);
      files = select.Text(1);
      size = select.Text(2);
      modifiedTime = select.Int64(3);
    }
  }
  // A folder changed since the last listing (its time raised by the change)
  // lists all its children: a file whose content changed while its own time
  // stayed or went back is reached that way.
  std::vector<std::string> children;
  LeftOut leftOut;
  const bool ok = WriteBrowseChildren(db, share.path, 0, lastBrowse, incremental,
                                      !incremental || modifiedTime > lastBrowse, sharedSince, share.name.size(),
                                      leftOut, children);
  // Readers check that they stored as many files as the share declares: what is left out is not declared.
  const auto less = [](const std::string& count, std::int64_t by) {
    const std::int64_t declared = CountOf(count);
    return by == 0 ? count : std::to_string(declared > by ? declared - by : 0);
  };
  files = less(files, leftOut.files);
  folders = less(folders, leftOut.folders);
  out.push_back(browse_xml::ShareStartLine(share.name, folders, files, size, sharedSince));
  std::move(children.begin(), children.end(), std::back_inserter(out));
  return ok;
}

bool SharesDb::WriteBrowseChildren(sqlite3* db, const std::string& sharePath, std::int64_t folderId,
                                   std::int64_t lastBrowse, bool incremental, bool listAll, std::int64_t sharedSince,
                                   std::size_t treePathBytes, LeftOut& leftOut,
                                   std::vector<std::string>& out) {
  // Read whole before recursing: the statement goes back to the cache for the next level.
  std::vector<BrowseRow> rows;
  bool ok = true;
  {
    const std::string sql = ChildrenSql(ShareTableName(sharePath), incremental, listAll);
    SqlStatement select(db, sql, incremental ? std::vector<SQLite3Value>{folderId, lastBrowse}
                                             : std::vector<SQLite3Value>{folderId});
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      BrowseRow row;
      row.id = select.Int64(0);
      row.name = select.Text(1);
      row.path = select.Text(2);
      row.folder = select.Int(3) == 1;
      row.deleted = select.Int(4) != 0;
      row.mTime = select.Text(5);
      row.modifiedTime = select.Int64(5);
      row.size = select.Text(6);
      row.folders = select.Text(7);
      row.files = select.Text(8);
      row.checksum = select.Text(9);
      row.dateAdded = select.Int64(10);
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      Log("SQLITE: " + sql + " failed with return code " + std::to_string(rc) + ": " + sqlite3_errmsg(db) + ".");
      ok = false;
    }
  }
  for (const BrowseRow& row : rows) {
    std::string reason;
    if (!platform::IsListableName(row.name, &reason) ||
        !platform::IsFriendTreeEntry(row.name, treePathBytes, &reason)) {
      LogLeftOut(row.path, reason);
      if (!row.deleted) {
        leftOut.files += row.folder ? CountOf(row.files) : 1;
        leftOut.folders += row.folder ? 1 + CountOf(row.folders) : 0;
      }
      continue;
    }
    if (BrowseRowToXml(row, sharedSince, out)) {
      ok = WriteBrowseChildren(db, sharePath, row.id, lastBrowse, incremental,
                               !incremental || row.modifiedTime > lastBrowse, sharedSince,
                               treePathBytes + 1 + row.name.size(), leftOut, out) && ok;
    } else if (row.folder) {
      out.push_back(browse_xml::kElementEnd);
    }
  }
  out.push_back(browse_xml::kElementEnd);
  return ok;
}
