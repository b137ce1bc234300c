// Instant messages and the one-time import of older message history.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/Logger.h"
#include "base/Text.h"
#include "peers/HistoryFileParser.h"
#include "peers/KyContactList.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

// The suffix also marks where the user id ends: in "bob_history.xml" it starts at position 3, so
// the messages are stored for "bob".
constexpr const char* kHistorySuffix = "_history.xml";
// A history file larger than this is not one the old client wrote.
constexpr std::uintmax_t kMaxHistoryBytes = 256u * 1024u * 1024u;

}  // namespace

// ImportHistory calls this for each parsed message, so a false result here makes it give up its
// transaction. A missing database or an empty userid is refused before the lock is taken.
bool KyContactList::AddMessage(const std::string& userid, int type, const std::string& text, std::int64_t date) {
  if (!m_pDatabase || userid.empty()) return false;
  if (date == 0) date = Now();
  DbWriteLock lock(*m_pDatabase);
  if (SQLite3ExecBound(lock.Connection(), "INSERT INTO Messages (userid, type, date, message) VALUES (?1, ?2, ?3, ?4);",
                       {userid, static_cast<std::int64_t>(type), date, text}) == SQLITE_OK) {
    return true;
  }
  Log("CONTACT_LIST: A message of " + userid + " could not be stored");
  return false;
}

// The type decides which of two views a row belongs to. History returns types 0, 2 and 3 and
// changes nothing; otherwise types 1, 4 and 5 are returned and consumed, so the next call finds
// only what arrived since. Without a database the vector keeps its old contents, while an empty
// userid clears it.
void KyContactList::GetMessages(std::vector<MessageRecord>& messages, const std::string& userid, bool history) {
  if (!m_pDatabase) return;
  messages.clear();
  if (userid.empty()) return;
  if (history) {
    DbReadLock lock(*m_pDatabase);
    SqlStatement select(lock.Connection(),
                        "SELECT userid, type, date, message FROM Messages WHERE userid=?1 AND type IN (0, 2, 3) "
                        "ORDER BY date ASC, id ASC;",
                        {userid});
    while (select.Step() == SQLITE_ROW) {
      messages.push_back({select.Text(0), select.Int(1), select.Int64(2), select.Text(3)});
    }
    return;
  }
  // Exclusive for the whole run: two readers never both receive one unread
  // message. The rows are read to the end before any of them is changed.
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  std::vector<std::pair<std::int64_t, int>> consumed;
  {
    // The id breaks ties between equal dates, so messages of the same second keep their insertion
    // order. The block ends the query before the updates and the commit.
    SqlStatement select(db,
                        "SELECT id, userid, type, date, message FROM Messages WHERE userid=?1 AND type IN (1, 4, 5) "
                        "ORDER BY date ASC, id ASC;",
                        {userid});
    while (select.Step() == SQLITE_ROW) {
      consumed.emplace_back(select.Int64(0), select.Int(2));
      messages.push_back({select.Text(1), select.Int(2), select.Int64(3), select.Text(4)});
    }
  }
  bool ok = db != nullptr;
  for (const auto& [id, type] : consumed) {
    if (!ok) break;
    // An unread message (1) becomes read (0) and so moves into the history view; a delivery notice
    // (4 or 5) is deleted, since it is shown only once.
    const char* sql = type == MessageRecord::kUnread ? "UPDATE Messages SET type=0 WHERE id=?1;"
                                                     : "DELETE FROM Messages WHERE id=?1;";
    ok = SQLite3ExecBound(db, sql, {id}) == SQLITE_OK;
  }
  if (!ok || !transaction.Commit()) {
    Log("CONTACT_LIST: Marking messages read failed");
    messages.clear();  // they stay unread and are handed out again
  }
}

bool KyContactList::DeleteHistory(const std::string& userid) {
  if (!m_pDatabase || userid.empty()) return false;
  DbWriteLock lock(*m_pDatabase);
  // Types 1, 4 and 5 have not been handed out yet, so they survive the deletion and GetMessages
  // can still return them.
  return SQLite3ExecBound(lock.Connection(), "DELETE FROM Messages WHERE userid=?1 AND type NOT IN (1, 4, 5);",
                          {userid}) == SQLITE_OK;
}

bool KyContactList::SetLastMessageType(const std::string& userid, int oldType, int newType) {
  if (!m_pDatabase || userid.empty()) return false;
  DbWriteLock lock(*m_pDatabase);
  // "Last" means the highest id, whatever the date. If no row has oldType, the subquery yields
  // NULL, which matches no id: nothing changes and the result is still true.
  return SQLite3ExecBound(
             lock.Connection(),
             "UPDATE Messages SET type=?1 WHERE id=(SELECT MAX(id) FROM Messages WHERE userid=?2 AND type=?3);",
             {static_cast<std::int64_t>(newType), userid, static_cast<std::int64_t>(oldType)}) == SQLITE_OK;
}

bool KyContactList::GetUsersWithUnreadMessages(ContactInfo& info) {
  if (!m_pDatabase) return false;
  std::string userid;
  {
    DbReadLock lock(*m_pDatabase);
    // The user whose unread message has waited longest comes first: with messages of A dated 50
    // and 90 and one of B dated 70, A is chosen. Delivery notices do not count.
    SqlStatement select(lock.Connection(),
                        "SELECT userid FROM Messages WHERE type=1 GROUP BY userid ORDER BY MIN(date) ASC LIMIT 1;");
    if (select.Step() != SQLITE_ROW) return false;
    userid = select.Text(0);
  }
  info.Reset(userid);
  return GetUserInfo(info);
}

bool KyContactList::ImportHistory() {
  if (!m_pDatabase) return false;
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  const std::string folder = settings ? settings->GetServerDir() : std::string();
  // Having no folder to import from counts as success, not as a failed import.
  if (folder.empty()) return true;
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= std::string(kHistorySuffix).size() ||
        name.compare(name.size() - std::string(kHistorySuffix).size(), std::string::npos, kHistorySuffix) != 0) {
      continue;
    }
    if (!entry.is_regular_file(error) || entry.file_size(error) == 0 || error) continue;
    files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the order of the inserts, and so of the row ids,
  // repeatable.
  std::sort(files.begin(), files.end());

  // One time serves every undated message, so they tie on date and the id keeps them in file
  // order.
  const std::int64_t importTime = Now();
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  bool ok = transaction.Connection() != nullptr;
  for (const auto& path : files) {
    std::error_code sizeError;
    // A file that is too large or cannot be measured is skipped without failing the import; only a
    // failed insert or commit does that.
    if (std::filesystem::file_size(path, sizeError) > kMaxHistoryBytes || sizeError) {
      Log("CONTACT_LIST: History file too large, skipped: " + path.string());
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      Log("CONTACT_LIST: Could not open history file " + path.string());
      continue;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = path.filename().string();
    const std::string userid = name.substr(0, name.find(kHistorySuffix));

    for (const HistoryMessage& message : ParseHistoryFile(text)) {
      // After the first failed insert, ok stays false and short-circuits the remaining calls, so
      // nothing more is written before the rollback.
      ok = ok &&
           AddMessage(userid, message.type, AnsiToUtf8(message.text), message.date == 0 ? importTime : message.date);
    }
  }
  if (ok && transaction.Commit()) return true;
  Log("CONTACT_LIST: History import failed and was rolled back");
  return false;
}
