// One folder of a friend's tree as the XML that the pages poll, filtered by
// the statuses the page hides; showing a file marks it viewed. Every text in
// it came from the friend and is escaped; numbers are written from their
// values, never from the stored text.
#include "base/Logger.h"
#include "base/Text.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "storage/BoundStatement.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

constexpr const char* kInvalidParameters = "BROWSE:: Invalid parameters in GenerateBrowseXMLForFolder!";

std::string Attribute(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + value + "\" ";
}

std::string Attribute(const char* name, std::int64_t value) { return Attribute(name, Int64ToStdString(value)); }

}  // namespace

void BrowseDb::BuildStatusMaskSql(int mask, std::string& excluded, std::string& terms) {
  for (int status = 0; status < kStatusMissing; ++status) {
    if (!(mask & (1 << status))) continue;
    excluded += (excluded.empty() ? " " : ", ") + std::to_string(status);
    terms += " & ~(1<<" + std::to_string(status) + ")";
  }
}

int BrowseDb::LowestShownStatus(int folderMask, int filter) {
  for (int status = 0; status < kStatusMissing; ++status) {
    const int bit = 1 << status;
    if ((folderMask & bit) && !(filter & bit)) return status;
  }
  return -1;
}

bool BrowseDb::SetLastMask(const std::string& nick, int mask) {
  MutexLock lock(m_mainLock);
  const auto found = m_mapLastMask.find(nick);
  if (found == m_mapLastMask.end()) {
    if (mask == 0) return false;
    m_mapLastMask.emplace(nick, mask);
    return true;
  }
  if (found->second == mask) return false;
  found->second = mask;
  return true;
}

int BrowseDb::GetLastMask(const std::string& nick) {
  MutexLock lock(m_mainLock);
  const auto found = m_mapLastMask.find(nick);
  return found == m_mapLastMask.end() ? 0 : found->second;
}

void BrowseDb::MarkTotalsUnfinished(const std::string& nick) {
  MutexLock lock(m_mainLock);
  m_unfinishedTotals.insert(nick);
}

bool BrowseDb::TakeTotalsUnfinished(const std::string& nick) {
  MutexLock lock(m_mainLock);
  return m_unfinishedTotals.erase(nick) != 0;
}

bool BrowseDb::GenerateBrowseXMLForFolder(const std::string& userId, const std::string& path, std::string* out,
                                          bool recursive, int filter) {
  if (!m_pDatabase) return false;
  if (userId.empty() || !out) {
    Log(kInvalidParameters);
    return false;
  }
  KyContactList* contacts = m_pDatabase->GetTable<KyContactList>();
  ContactInfo contact;
  contact.userid = userId;
  if (!contacts || !contacts->GetUserInfo(contact)) {
    Log("BROWSE:: Invalid UserID in GenerateBrowseXMLForFolder!");
    return false;
  }
  *out += "<response last_browse=\"" + Int64ToStdString(contact.last_browse) + "\"";
  if (contact.indexing == 1) {
    *out += " indexing=\"1\">";
  } else if (contact.indexing == 0) {
    *out += ">";
  } else {
    *out += " notavailable=\"1\" />";
    return true;
  }
  const bool listed = WriteFolderRows(contact.nick, path, *out, recursive, filter);
  *out += "</response>";
  return listed;
}

bool BrowseDb::WriteFolderRows(const std::string& nick, const std::string& path, std::string& out, bool recursive,
                               int filter) {
  BrowseEntry folder;
  if (!FindEntry(nick, path, folder) || folder.type != 1) return true;  // nothing stored there: an empty answer
  // A ToMe worker holding the friend's tree is paused until the listing ends.
  ScopedUserLock userLock(*this, nick, false);
  if (!userLock.Locked()) return false;
  bool recount = false;
  if (path.empty()) {
    const bool filterChanged = SetLastMask(nick, filter);
    const bool unfinished = TakeTotalsUnfinished(nick);
    recount = filterChanged || unfinished;
  }
  if (recount) {
    // The counts shown for folders count only what this filter shows.
    ProfileTimer timer("GenerateFoldersInfo:" + nick);
    if (GenerateFoldersInfo(folder.id, filter) == kWalkIncomplete) MarkTotalsUnfinished(nick);
    timer.Log("Done");
  }
  Statements viewed;
  {
    // Readers share the lock: many pages may list at once, and a reader
    // holds back only the writers.
    DbReadLock lock(*m_pDatabase);
    if (!lock.Connection()) return false;
    viewed = GenerateRowsXML(lock.Connection(), folder.id, &out, recursive, filter);
  }
  if (viewed.empty()) return true;
  if (!RunStatements(viewed)) {
    Log("BROWSE: Could not mark the files listed in a folder of " + nick + " viewed");
    return false;
  }
  // Viewing turns new files (0) into seen ones (1): the masks and, under a
  // filter that hides either, the counts of every folder above change.
  return UpdateFolderTotalsUpwards(folder.id, GetLastMask(nick));
}

BrowseDb::Statements BrowseDb::GenerateRowsXML(sqlite3* db, std::int64_t folderId, std::string* out, bool recursive,
                                               int filter) {
  Statements viewed;
  if (folderId == 0 || !out || !db || !m_pDatabase) {
    Log(kInvalidParameters);
    return viewed;
  }
  const std::string sql =
      "SELECT id, type, status, name, size, dateMod, hash, folders, files, subscribeLevel, viewed "
      "FROM BrowseData WHERE parent=?1" +
      ShownRowsCondition(filter) + " ORDER BY type DESC, LOWER(name) ASC;";
  SqlStatement select(db, sql, {folderId});
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) AppendRowXML(db, select, out, &viewed, recursive, filter);
  if (rc != SQLITE_DONE) {
    Log("SQLITE: " + sql + " failed with return code " + std::to_string(rc) + ": " + sqlite3_errmsg(db) + ".");
  }
  return viewed;
}

void BrowseDb::AppendRowXML(sqlite3* db, const SqlStatement& row, std::string* out, Statements* viewed,
                            bool recursive, int filter) {
  const std::int64_t id = row.Int64(0);
  const std::string name = XmlEscape(row.Text(3));
  const std::string mTime = row.IsNull(5) ? std::string() : Attribute("mTime", row.Int64(5));
  if (row.Int64(1) == 1) {
    const int status = LowestShownStatus(static_cast<int>(row.Int64(2)), filter);
    if (status < 0) return;
    *out += "<file " + Attribute("fid", name) + Attribute("name", name) + mTime + Attribute("size", row.Int64(4)) +
           Attribute("folders", row.Int64(7)) + Attribute("files", row.Int64(8)) + Attribute("status", status) +
           Attribute("subscribe", row.Int64(9)) + ">\n";
    if (recursive) GenerateRowsXML(db, id, out, true, filter);
    // A line of its own, so that readers going line by line see where a
    // folder ends before its next sibling starts.
    *out += "</file>\n";
    return;
  }
  *out += "<file " + Attribute("name", name) + Attribute("size", row.Int64(4)) + mTime +
         Attribute("hash", XmlEscape(row.Text(6))) + Attribute("status", row.Int64(2)) + "/>\n";
  if (row.Int64(10) == 0 && !recursive) viewed->push_back({"UPDATE BrowseData SET viewed=1 WHERE id=?1;", {id}});
}
