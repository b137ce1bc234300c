// Contacts and groups: reading, writing, the full reload and group operations.
#include <utility>

#include "base/Logger.h"
#include "base/Text.h"
#include "peers/KyContactList.h"
#include "platform/NameRules.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

// The length of the well-formed UTF-8 character at text[at] (no overlong
// forms, surrogates or values above U+10FFFF); 0 when there is none.
std::size_t Utf8CharacterLength(const std::string& text, std::size_t at, std::uint32_t& value) {
  // The caller must pass an offset inside the text, since the lead byte is read before the length
  // is checked. On a return of 0 the value may hold a partial result, so the length has to be
  // tested first.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  std::uint32_t minimum;
  if (lead < 0x80) {
    value = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // The mask leaves the payload bits of the lead byte, and minimum is the smallest value that
    // needs this many bytes. The bytes C3 A9 give 0x03 here, and the loop below makes (0x03 << 6)
    // | 0x29 = 0xE9.
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  // This has to come before the loop, which reads the continuation bytes without a bounds check of
  // its own. A character cut off by the end of the text counts as not well-formed.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // The minimum turns away overlong forms: C0 80 decodes to 0, which is below 0x80. Without it one
  // character could be written in several ways, and a forbidden one could pass in a longer
  // spelling.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string KyContactList::CleanNick(const std::string& nick) {
  std::string result;
  for (std::size_t at = 0; at < nick.size();) {
    std::uint32_t value = 0;
    const std::size_t length = Utf8CharacterLength(nick, at, value);
    if (length == 0) {  // not UTF-8: the byte is dropped
      // Moving on by a single byte lets the scan pick up again at the next good character: "a",
      // the byte FF and "b" come out as "ab".
      ++at;
      continue;
    }
    const bool control = value < 0x20 || (value >= 0x7F && value <= 0x9F);
    // The length test matters because the cast keeps just the low byte. U+012F would otherwise be
    // looked up as 0x2F, a slash, and could be dropped though it is an ordinary letter.
    const bool forbidden =
        length == 1 && platform::kFriendNameForbidden.find(static_cast<char>(value)) != std::string_view::npos;
    if (!control && !forbidden) {
      // Stops before the character that would pass the limit, so a multi-byte character is never
      // split. With one byte left, a two-byte character ends the copy even if a shorter one
      // follows. The trimming comes after this, because the cut itself can leave a blank or a dot
      // at the end.
      if (result.size() + length > kMaxNickBytes) break;
      result.append(nick, at, length);
    }
    at += length;
  }
  // A folder name that ends in a dot or a blank is not kept as written on
  // every system, and "." and ".." name the mirror's own folder or its parent.
  while (!result.empty() && (result.back() == '.' || result.back() == ' ')) result.pop_back();
  return result;
}

// Gives a usable name but does not look whether another contact has it; UniqueNick does that.
std::string KyContactList::SanitizeNick(const std::string& nick) {
  std::string result = CleanNick(nick);
  return result.empty() ? std::string(kEmptyNickStandIn) : result;
}

// Expects info.userid to be set and fills in the rest from the stored row. When no row matches, it
// returns false and leaves info as it was, which UpdateContact uses as a plain test for a stored
// contact.
bool KyContactList::GetUserInfo(ContactInfo& info) {
  if (!m_pDatabase) return false;
  if (info.userid.empty()) {
    Log("CL:Invalid parameters in GetUserInfo");
    return false;
  }
  bool found = false;
  {
    DbReadLock lock(*m_pDatabase);
    // The fields below are read by position, so they depend on the column order of the table.
    // Index 13 is passed over. A column added anywhere but at the end would shift the numbers
    // after it.
    SqlStatement use(lock.Connection(), "SELECT * FROM Contacts WHERE userid=?1", {info.userid});
    if (use.Step() == SQLITE_ROW) {
      found = true;
      info.nick = use.Text(2);
      info.status = static_cast<std::int32_t>(use.Int64(3));
      info.version = use.Text(4);
      info.data_port = static_cast<std::int32_t>(use.Int64(5));
      info.http_port = static_cast<std::int32_t>(use.Int64(6));
      info.ip = use.Text(7);
      info.open = static_cast<std::int32_t>(use.Int64(8));
      info.last_browse = use.Int64(9);
      info.uuid = use.Text(10);
      info.valid_browse = use.Int64(11);
      info.im = static_cast<std::int32_t>(use.Int64(12));
      info.indexing = static_cast<std::int32_t>(use.Int64(14));
      info.profile_change = use.Int64(15);
      info.image = use.Text(16);
      info.full_version = use.Text(17);
    }
  }
  // Called after the block has released its read lock, as GetGroupsOfUser takes one itself.
  if (found) GetGroupsOfUser(info.userid, info.groups);
  return found;
}

std::string KyContactList::GetUserIdByNick(const std::string& nick) {
  if (!m_pDatabase) return std::string();
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), "SELECT userid FROM Contacts WHERE nick=?1", {nick});
  return select.Step() == SQLITE_ROW ? select.Text(0) : std::string();
}

// Returns the user id of another contact that holds the nick, or an empty string if it is free.
// Leaving out the given userid lets a contact keep or re-case its own nick. A contact taken off by
// RemoveContact still has its row here and so still holds its nick.
std::string KyContactList::NickHolder(const std::string& nick, const std::string& userid) {
  if (!m_pDatabase || nick.empty()) return std::string();
  DbReadLock lock(*m_pDatabase);
  // ASCII letter case aside, as SQLite's NOCASE compares.
  SqlStatement select(lock.Connection(),
                      "SELECT userid FROM Contacts WHERE nick=?1 COLLATE NOCASE AND userid!=?2 LIMIT 1",
                      {nick, userid});
  return select.Step() == SQLITE_ROW ? select.Text(0) : std::string();
}

// The rules for the name itself come first; the database is asked only about a name that passes
// them. The userid is that of the contact being named, so its present nick is not reported as
// taken.
platform::FriendNameProblem KyContactList::FriendNameProblem(const std::string& userid, const std::string& nick) {
  const platform::FriendNameProblem problem = platform::CheckFriendName(nick);
  if (problem != platform::FriendNameProblem::kNone) return problem;
  return NickHolder(nick, userid).empty() ? problem : platform::FriendNameProblem::kTaken;
}

// Appends underscores until neither the reserved names nor the stored contacts hold the nick. With
// "anna" reserved and "Anna_" stored for someone else, "Anna" becomes "Anna_" and then "Anna__".
// If nick and userid both clean down to nothing, the result starts as "_".
std::string KyContactList::UniqueNick(const std::string& nick, const std::string& userid,
                                      const std::set<std::string>& reserved) {
  std::string result = CleanNick(nick);
  if (result.empty()) result = CleanNick(userid);
  // Reserved nicks are compared as NickHolder compares stored ones.
  std::set<std::string> taken;
  for (const std::string& name : reserved) taken.insert(AsciiLower(name));
  while (result.empty() || taken.count(AsciiLower(result)) > 0) result += "_";
  while (!NickHolder(result, userid).empty()) {
    // The longer name may now match a reserved one, so the reserved names are gone through again
    // before the next database lookup. When the outer loop ends, both conditions hold for the same
    // string.
    result += "_";
    while (taken.count(AsciiLower(result)) > 0) result += "_";
  }
  return result;
}

// Without a database there is nothing to compare with, so the nick is merely cleaned.
std::string KyContactList::MakeUniqueNick(const std::string& nick, const ContactInfo& info) {
  if (!m_pDatabase) return SanitizeNick(nick);
  return UniqueNick(nick, info.userid, {});
}

// Uses m_pDatabase without a test, so callers must have made sure it is set. If there is no shares
// table the list is empty, and WriteContact then sees no growth and sends no notification.
std::vector<std::string> KyContactList::VisibleShares(const std::string& userid) {
  std::vector<std::string> shares;
  if (SharesDb* sharesDb = m_pDatabase->GetTable<SharesDb>()) sharesDb->GetSharedFoldersForUser(&shares, userid, true);
  return shares;
}

// Has two paths. On the thread that opened a reload the entry is queued in m_reload, and true
// means just that; the write happens in ApplyReload. Otherwise, also for other threads while a
// reload is open, the contact is written and committed at once. In both cases info.nick may be
// changed to the nick actually chosen.
bool KyContactList::UpdateContact(ContactInfo& info) {
  if (!m_pDatabase) return false;
  if (info.userid.empty()) {
    Log("CL:Invalid parameters in UpdateContact");
    return false;
  }
  {
    MutexLock guard(m_reloadMutex);
    if (m_reload.open && m_reload.owner == std::this_thread::get_id()) {
      // The nick this entry will be stored under: not one that stored
      // contacts or earlier entries of this reload hold.
      std::set<std::string> reserved;
      bool listed = false;
      for (const ContactInfo& entry : m_reload.contacts) {
        // An earlier entry for the same user is not a rival for the nick, so its name is not
        // reserved against this one.
        if (entry.userid == info.userid) {
          listed = true;
        } else if (!entry.nick.empty()) {
          reserved.insert(entry.nick);
        }
      }
      // An empty nick means "leave the nick alone". It is filled in just for a user who is neither
      // queued nor stored, because such a contact needs some name; UniqueNick then builds it from
      // the user id. For a user queued earlier it stays empty, and WriteContact keeps the nick
      // written by the earlier entry.
      if (!info.nick.empty() || !listed) {
        ContactInfo stored;
        stored.userid = info.userid;
        if (!info.nick.empty() || !GetUserInfo(stored)) info.nick = UniqueNick(info.nick, info.userid, reserved);
      }
      m_reload.contacts.push_back(info);
      return true;
    }
  }
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  // Addresses are published after the commit, so the other side does not get data from a
  // transaction that may still fail.
  if (WriteContact(info, true) && transaction.Commit()) {
    PublishAddresses();
    return true;
  }
  Log("CL:UpdateContact failed");
  return false;
}

// Builds a complete new table of addresses and hands it over in one go, so a user no longer stored
// disappears from it. Call it after a committed change to ip or status, the two columns it
// carries.
void KyContactList::PublishAddresses() {
  if (!m_addresses || !m_bOpened.load()) return;
  DbWriteLock lock(*m_pDatabase);
  if (!lock.Connection()) {
    Log("CONTACT_LIST: the contacts' addresses could not be read; the transfer ports keep the previous ones");
    return;
  }
  ContactAddresses::Table contacts;
  SqlStatement select(lock.Connection(), "SELECT userid, ip, status FROM Contacts WHERE userid!=''");
  while (select.Step() == SQLITE_ROW) {
    contacts[select.Text(0)] = {select.Text(1), select.Int64(2) == kOnline};
  }
  // The lock is still held here, so that another call cannot put an older snapshot in place after
  // a newer one.
  m_addresses->Replace(std::move(contacts));
}

// Runs inside the caller's transaction; its reads see the transaction's own writes.
bool KyContactList::WriteContact(ContactInfo& info, bool notify) {
  DbWriteLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return false;
  const std::int64_t now = Now();

  // Zero stands for "no stored row", and the tests for id < 1 below choose between INSERT and
  // UPDATE on it.
  std::int64_t id = 0;
  {
    SqlStatement select(db, "SELECT id FROM Contacts WHERE userid=?1", {info.userid});
    if (select.Step() == SQLITE_ROW) id = select.Int64(0);
  }

  std::vector<std::pair<std::string, SQLite3Value>> fields;
  // A new contact needs a nick, while for a stored one an empty nick leaves the old one in place.
  // The choice is made again here even for reload entries, because the contents of the database
  // may have changed since they were queued.
  if (id < 1 || !info.nick.empty()) {
    info.nick = UniqueNick(info.nick, info.userid, {});
    fields.emplace_back("nick", info.nick);
  }
  // Empty text and, in the next helper, negative numbers mean "not given" and leave the stored
  // column untouched. Such values therefore cannot be written through this method;
  // ResetContactField is the way to set a column back.
  auto text = [&](const char* column, const std::string& value) {
    if (!value.empty()) fields.emplace_back(column, value);
  };
  auto number = [&](const char* column, std::int64_t value) {
    if (value >= 0) fields.emplace_back(column, value);
  };
  number("status", info.status);
  text("version", info.version);
  number("data_port", info.data_port);
  number("http_port", info.http_port);
  text("ip", info.ip);
  number("open", info.open);
  number("last_browse", info.last_browse);
  text("uuid", info.uuid);
  number("valid_browse", info.valid_browse);
  number("im", info.im);
  number("indexing", info.indexing);
  number("profile_change", info.profile_change);
  text("image", info.image);
  text("full_version", info.full_version);
  fields.emplace_back("last_update", now);

  std::string sql;
  std::vector<SQLite3Value> values;
  if (id < 1) {
    std::string columns = "id, userid";
    std::string marks = "NULL, ?1";
    // The user id takes ?1, and each later mark is the size of values just after its value is
    // added. With a nick as the sole given field, the marks are ?1 for userid, ?2 for nick and ?3
    // for last_update.
    values.emplace_back(info.userid);
    for (auto& [column, value] : fields) {
      values.push_back(std::move(value));
      columns += std::string(", ") + column;
      marks += ", ?" + IntToStdString(static_cast<std::int32_t>(values.size()));
    }
    sql = "INSERT INTO Contacts (" + columns + ") VALUES (" + marks + ");";
  } else {
    std::string assignments;
    for (auto& [column, value] : fields) {
      values.push_back(std::move(value));
      if (!assignments.empty()) assignments += ", ";
      assignments += column + std::string("=?") + IntToStdString(static_cast<std::int32_t>(values.size()));
    }
    // The id is added last, so its mark is the final count: two assignments use ?1 and ?2, and the
    // condition reads "WHERE id=?3". last_update is always among the fields, so the SET list is
    // never empty.
    values.emplace_back(id);
    sql = "UPDATE Contacts SET " + assignments + " WHERE id=?" +
          IntToStdString(static_cast<std::int32_t>(values.size())) + ";";
  }
  if (SQLite3ExecBound(db, sql, values) != SQLITE_OK) return false;
  // SQLITE_OK alone does not prove that a row was added, so the change count is checked too. It is
  // asked right after the INSERT, before another statement on this connection can alter it.
  if (id < 1 && sqlite3_changes(db) == 0) {
    Log("CL:Contact was not stored: its nick or user id is taken");
    return false;
  }
  // An empty group list means no change to the memberships, not removal from them.
  if (info.groups.empty()) return true;

  std::vector<std::string> before;
  // Taken before the memberships change, to be compared with the count afterwards. If the user
  // could see two shares and now sees three, a notification is marked. During a reload notify is
  // false and this work is skipped.
  if (notify) before = VisibleShares(info.userid);
  for (const std::string& group : info.groups) {
    bool member = false;
    {
      SqlStatement select(db, "SELECT 1 FROM Groups WHERE groupid=?1 AND userid=?2", {group, info.userid});
      member = select.Step() == SQLITE_ROW;
    }
    // A membership that the reload marked as deleted is revived rather than inserted a second
    // time. This is what saves it from the DELETE at the end of ApplyReload.
    const std::string statement = member ? "UPDATE Groups SET deleted=0 WHERE groupid=?1 AND userid=?2;"
                                         : "INSERT INTO Groups (groupid, userid) VALUES (?1, ?2);";
    if (SQLite3ExecBound(db, statement, {group, info.userid}) != SQLITE_OK) return false;
  }
  if (notify && VisibleShares(info.userid).size() > before.size()) return NotifyShareToUser(info.userid);
  return true;
}

// Opens a reload for the calling thread; the Groups table is not touched yet, and mark is just
// remembered for ApplyReload. The order is this call, then UpdateContact for the entries on the
// same thread, then PurgeDeletedGroups to write them, or AbandonReload to drop them.
void KyContactList::MarkAllMembershipsDeleted(bool mark) {
  if (!m_pDatabase) return;
  Reload previous;
  {
    MutexLock guard(m_reloadMutex);
    // The open reload is swapped out under the mutex but applied after it is released, so the
    // database work does not keep UpdateContact or IsReloadOpen waiting.
    std::swap(previous, m_reload);
  }
  if (previous.open) ApplyReload(std::move(previous));
  MutexLock guard(m_reloadMutex);
  m_reload = Reload{};
  m_reload.open = true;
  m_reload.owner = std::this_thread::get_id();
  m_reload.mark = mark;
}

// Closes the open reload and writes it. Without an open one it does nothing, so a second call is
// harmless. The outcome of ApplyReload is not passed on to the caller; a failure shows in the log.
void KyContactList::PurgeDeletedGroups() {
  if (!m_pDatabase) return;
  Reload reload;
  {
    MutexLock guard(m_reloadMutex);
    std::swap(reload, m_reload);
  }
  if (reload.open) ApplyReload(std::move(reload));
}

void KyContactList::AbandonReload() {
  MutexLock guard(m_reloadMutex);
  if (m_reload.open) Log("CONTACT_LIST: Unfinished contact list reload dropped");
  m_reload = Reload{};
}

bool KyContactList::IsReloadOpen() const {
  MutexLock guard(m_reloadMutex);
  return m_reload.open;
}

// Writes the queued entries in one transaction: mark the old memberships, let WriteContact revive
// or add the listed ones, delete what is still marked. If user A was in "Work" and "Friends" and
// the reload lists just "Work", the "Friends" row goes. On failure the previous list stays as it
// was.
bool KyContactList::ApplyReload(Reload reload) {
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  bool ok = db != nullptr;
  // Rows with an empty userid stand for the group itself and are not marked, so a group without
  // members outlives the reload.
  if (ok && reload.mark) ok = SQLite3Exec(db, "UPDATE Groups SET deleted=1 WHERE userid!='';") == SQLITE_OK;
  for (ContactInfo& contact : reload.contacts) {
    if (!ok) break;
    ok = WriteContact(contact, false);
  }
  // This must follow the loop, since the memberships of the listed contacts are unmarked there.
  // Contacts left without a group keep their row, with status and valid_browse set back, and so
  // keep their nick and other data.
  ok = ok && SQLite3Exec(db,
                         "DELETE FROM Groups WHERE deleted=1;"
                         "UPDATE Contacts SET status=0, valid_browse=-1 WHERE status!=0 AND userid NOT IN "
                         "(SELECT userid FROM Groups);") == SQLITE_OK;
  if (ok && transaction.Commit()) {
    PublishAddresses();
    return true;
  }
  Log("CONTACT_LIST: Contact list reload failed and was rolled back");
  return false;
}

// Sets one column back to a fixed value, for one contact or, with an empty userid, for the whole
// table. The SQL text is put together from the constants below, and the user id is bound.
bool KyContactList::ResetContactField(const std::string& userid, int column) {
  if (!m_pDatabase) return false;
  std::string assignment;
  std::string condition;
  switch (column) {
    // Contacts at status 0 are left out, so that a reset does not lift them to 1. For one user the
    // statement ends in "WHERE status!=0 AND userid=?1".
    case kColStatus: assignment = "status=1"; condition = "status!=0"; break;
    case kColVersion: assignment = "version=''"; break;
    case kColDataPort: assignment = "data_port=-1"; break;
    case kColHttpPort: assignment = "http_port=-1"; break;
    case kColIp: assignment = "ip=''"; break;
    case kColOpen: assignment = "open=-1"; break;
    case kColLastBrowse: assignment = "last_browse=-1"; break;
    case kColUuid: assignment = "uuid=''"; break;
    case kColValidBrowse: assignment = "valid_browse=-1"; break;
    case kColIm: assignment = "im=0"; break;
    case kColIndexing: assignment = "indexing=0"; break;
    case kColProfileChange: assignment = "profile_change=0"; break;
    case kColImage: assignment = "image=''"; break;
    case kColFullVersion: assignment = "full_version=''"; break;
    default:
      Log("CL:ResetContactField: unknown column " + IntToStdString(column));
      return false;
  }
  std::vector<SQLite3Value> values;
  if (!userid.empty()) {
    condition += std::string(condition.empty() ? "" : " AND ") + "userid=?1";
    values.emplace_back(userid);
  }
  bool ok;
  {
    DbWriteLock lock(*m_pDatabase);
    ok = SQLite3ExecBound(lock.Connection(),
                          "UPDATE Contacts SET " + assignment + (condition.empty() ? "" : " WHERE " + condition) + ";",
                          values) == SQLITE_OK;
  }
  // These two columns are the ones PublishAddresses hands on, so other resets need no new table.
  if (ok && (column == kColStatus || column == kColIp)) PublishAddresses();
  return ok;
}

// Takes the user out of the groups but keeps the Contacts row, so GetUserInfo still finds it while
// IsInContactList does not. The three updates share one transaction, so the permissions granted to
// the user do not go without the memberships, or the other way round.
bool KyContactList::RemoveContact(const std::string& userid) {
  if (!m_pDatabase || userid.empty()) return false;
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  const bool ok =
      SQLite3ExecBound(db, "UPDATE Contacts SET status=0, last_update=?1, valid_browse=-1 WHERE userid=?2;",
                       {Now(), userid}) == SQLITE_OK &&
      SQLite3ExecBound(db, "DELETE FROM FromMePermissions WHERE groupPermission=?1 AND permissionType=1;", {userid}) ==
          SQLITE_OK &&
      SQLite3ExecBound(db, "UPDATE Groups SET userid='' WHERE userid=?1;", {userid}) == SQLITE_OK;
  if (ok && transaction.Commit()) {
    PublishAddresses();
    return true;
  }
  Log("CL:RemoveContact failed");
  return false;
}

// The membership row is kept with an empty userid instead of being deleted, so a group that loses
// its last member still exists. Neither ip nor status changes, hence no call to PublishAddresses.
bool KyContactList::RemoveFromGroup(const std::string& userid, const std::string& group) {
  if (!m_pDatabase || userid.empty()) return false;
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  const bool ok =
      SQLite3ExecBound(db, "UPDATE Contacts SET valid_browse=-1 WHERE userid=?1;", {userid}) == SQLITE_OK &&
      SQLite3ExecBound(db, "UPDATE Groups SET userid='' WHERE groupid=?1 AND userid=?2;", {group, userid}) == SQLITE_OK;
  if (ok && transaction.Commit()) return true;
  Log("CL:RemoveFromGroup failed");
  return false;
}

// A group exists as long as a row carries its name, so a new one starts with a row that has an
// empty userid. Queries for members have to leave such rows out.
bool KyContactList::AddGroup(const std::string& name) {
  if (!m_pDatabase || name.empty()) return false;
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  {
    SqlStatement select(db, "SELECT 1 FROM Groups WHERE groupid=?1;", {name});
    if (select.Step() == SQLITE_ROW) return false;
  }
  return SQLite3ExecBound(db, "INSERT INTO Groups (groupid, userid) VALUES (?1, '');", {name}) == SQLITE_OK &&
         transaction.Commit();
}

// With a new name, the group's permissions and rows move to it, and a name already in use is
// refused. With an empty new name the group is dissolved: its permissions are deleted and its rows
// go to "Contacts".
bool KyContactList::RenameGroup(const std::string& oldName, const std::string& newName) {
  if (!m_pDatabase || oldName.empty()) return false;
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  std::string target = newName;
  bool ok;
  if (!target.empty()) {
    {
      SqlStatement select(db, "SELECT 1 FROM Groups WHERE groupid=?1;", {target});
      if (select.Step() == SQLITE_ROW) return false;
    }
    ok = SQLite3ExecBound(db,
                          "UPDATE FromMePermissions SET groupPermission=?1 "
                          "WHERE groupPermission=?2 AND permissionType=0;",
                          {target, oldName}) == SQLITE_OK;
  } else {
    // The members are found through their Groups rows, so this has to run before the UPDATE below
    // gives those rows another name.
    ok = SQLite3ExecBound(db,
                          "UPDATE Contacts SET valid_browse=-1 WHERE userid IN "
                          "(SELECT userid FROM Groups WHERE groupid=?1 AND userid!='');",
                          {oldName}) == SQLITE_OK &&
         SQLite3ExecBound(db, "DELETE FROM FromMePermissions WHERE groupPermission=?1 AND permissionType=0;",
                          {oldName}) == SQLITE_OK;
    target = "Contacts";
  }
  ok = ok && SQLite3ExecBound(db, "UPDATE Groups SET groupid=?1 WHERE groupid=?2;", {target, oldName}) == SQLITE_OK;
  return ok && transaction.Commit();
}

bool KyContactList::IsBuiltInGroup(const std::string& name) {
  return name == "Contacts" || name == "Friends" || name == "Work";
}

// Unlike FriendNameProblem it takes no "own name" to leave out, so a present group's name in other
// ASCII letter case is also reported as taken.
platform::FriendNameProblem KyContactList::GroupNameProblem(const std::string& name) {
  const platform::FriendNameProblem problem = platform::CheckFriendName(name);
  if (problem != platform::FriendNameProblem::kNone || !m_pDatabase) return problem;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), "SELECT DISTINCT groupid FROM Groups;");
  while (select.Step() == SQLITE_ROW) {
    if (EqualsIgnoringAsciiCase(select.Text(0), name)) return platform::FriendNameProblem::kTaken;
  }
  return problem;
}

// Adds to the set without clearing it, so results of several calls can be gathered. An empty group
// name means the members of all groups, and a user in two of them appears once. The join leaves
// out memberships without a Contacts row.
void KyContactList::GetGroupMembers(const std::string& group, std::set<std::string>& members) {
  if (!m_pDatabase) return;
  DbReadLock lock(*m_pDatabase);
  std::string sql = "SELECT Groups.userid FROM Groups JOIN Contacts USING (userid) WHERE Groups.userid!=''";
  std::vector<SQLite3Value> values;
  if (!group.empty()) {
    sql += " AND groupid=?1";
    values.emplace_back(group);
  }
  SqlStatement select(lock.Connection(), sql + ";", values);
  while (select.Step() == SQLITE_ROW) members.insert(select.Text(0));
}

void KyContactList::GetGroupsOfUser(const std::string& userid, std::vector<std::string>& groups) {
  if (!m_pDatabase) return;
  groups.clear();
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), "SELECT groupid FROM Groups WHERE userid=?1", {userid});
  while (select.Step() == SQLITE_ROW) groups.push_back(select.Text(0));
}

// Rows with an empty userid count too, so a group without members is found.
bool KyContactList::HasGroup(const std::string& group) {
  if (!m_pDatabase || group.empty()) return false;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), "SELECT 1 FROM Groups WHERE groupid=?1 LIMIT 1;", {group});
  return select.Step() == SQLITE_ROW;
}

// Needs both a group membership and a Contacts row. The Contacts row alone proves nothing, since
// RemoveContact leaves it in place.
bool KyContactList::IsInContactList(const std::string& userid) {
  if (!m_pDatabase || userid.empty()) return false;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), "SELECT 1 FROM Groups JOIN Contacts USING(userid) WHERE Groups.userid=?1",
                      {userid});
  return select.Step() == SQLITE_ROW;
}

void KyContactList::GetUsersByStatus(std::vector<std::string>& users, int status) {
  if (!m_pDatabase) return;
  users.clear();
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), "SELECT userid FROM Contacts WHERE status=?1",
                      {static_cast<std::int64_t>(status)});
  while (select.Step() == SQLITE_ROW) {
    std::string userid = select.Text(0);
    if (!userid.empty()) users.push_back(std::move(userid));  // not the placeholder row
  }
}
