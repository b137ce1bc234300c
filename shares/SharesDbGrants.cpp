// Sharing and unsharing folders and albums, granting and revoking, and the
// contact-list notices that follow: a friend whose view shrinks gets a full
// listing at the next browse (valid_browse = -1), a friend who may see an
// item only now is flagged for a share notification.
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "platform/PathJoin.h"
#include "shares/ShareAudience.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/DbReadLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

// A local folder as a share key: absolute, and every component a real name,
// so that one folder has one key and the path's parts can be compared.
bool IsUsableSharePath(const std::string& path) {
  // A key with a NUL inside is refused because file calls that take C strings would stop reading
  // there, so the stored key and the folder opened could differ.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  // The root needs its own case: the loop below would start past its single slash, find an empty
  // component and refuse it.
  if (path == "/") return true;
  std::string::size_type start = 1;
  while (true) {
    // Takes the text up to the next slash, or to the end when none is left. "/a/b" passes once "b"
    // is reached; "/a//b" and "/a/" each yield an empty component and are refused.
    const std::string::size_type slash = path.find('/', start);
    const std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Gives the members of "from" that "minus" lacks; std::set_difference needs sorted input, which
// std::set provides. ChangeAccess calls it in both directions, once for those who lost sight of an
// item and once for those who gained it.
std::set<std::string> Difference(const std::set<std::string>& from, const std::set<std::string>& minus) {
  std::set<std::string> result;
  std::set_difference(from.begin(), from.end(), minus.begin(), minus.end(), std::inserter(result, result.end()));
  return result;
}

// Text for the log: an album "trip" granted to "g1" with type 0 reads "trip, g1, 0, 1", the last
// number being 1 for an album and 0 for a share.
std::string GrantDetails(const std::string& key, const std::string& principal, int permissionType, bool album) {
  return key + ", " + principal + ", " + IntToStdString(permissionType) + ", " + IntToStdString(album ? 1 : 0);
}

const char* ItemWord(bool album) { return album ? "album" : "share"; }

// Whether the folder holds anything but a group folder's readme; one that
// is there but cannot be listed counts as holding files.
bool GroupFolderHoldsFiles(const std::string& folder) {
  ShareFileFind find;
  if (!find.FindFile(folder)) {
    FileStatus status;
    // A folder whose status cannot be read either counts as empty, so a name not yet on the disk
    // stays free for a new group.
    return GetFileStatus(folder, false, status);
  }
  while (find.FindNextFile()) {
    // The first entry besides the dots and the readme settles the answer, whatever its type, so a
    // subfolder counts as much as a file.
    if (!find.IsDots() && find.GetFileName() != SharesDb::kGroupReadmeName) return true;
  }
  return false;
}

}  // namespace

// Writes on the connection passed in, so the marks are committed or rolled back with the caller's
// own changes. An empty set succeeds without a statement, and a user without a Contacts row is no
// failure: the update then matches nothing.
bool SharesDb::MarkForFullBrowse(sqlite3* db, const std::set<std::string>& users) {
  for (const std::string& user : users) {
    if (SQLite3ExecBound(db, "UPDATE Contacts SET valid_browse=-1 WHERE userid=?1;", {user}) != SQLITE_OK) {
      Log("SHARES:: Could not mark a contact for a full browse");
      return false;
    }
  }
  return true;
}

// Matches the two lists by share id, so a share found in just one of them was added or removed,
// not renamed, and is passed over. If id 5 was "a" before and is "b" after, those who may see it
// are marked for a full browse, since their listings hold the old name.
bool SharesDb::MarkRenamedShares(sqlite3* db, const std::vector<FriendShare>& before,
                                 const std::vector<FriendShare>& after) {
  std::map<std::int64_t, std::string> oldNames;
  for (const FriendShare& share : before) oldNames[share.id] = share.name;
  std::set<std::string> viewers;
  for (const FriendShare& share : after) {
    const auto old = oldNames.find(share.id);
    if (old != oldNames.end() && old->second != share.name && !ContactsWhoMaySee(db, share.fromMe, viewers)) {
      return false;
    }
  }
  return MarkForFullBrowse(db, viewers);
}

// An empty set succeeds before the contact table is even looked up, so a change by which nobody
// gains does not depend on it. With users to flag, a false result makes ChangeAccess give up the
// whole change.
bool SharesDb::NotifyShare(const std::set<std::string>& users) {
  if (users.empty()) return true;
  ShareAudience* audience = m_pDatabase->GetTable<ShareAudience>();
  if (!audience) {
    Log("SHARES:: No contact list to flag share notifications in");
    return false;
  }
  return audience->NotifyShareToUsers(users);
}

// Lookup, revival or insert, table creation and rename marks share one transaction, so a failure
// at a later step leaves no half-made item. An item that is live already is reported apart from a
// failure.
SharesDb::AddShareResult SharesDb::TryAddShare(const std::string& key, bool album) {
  if (!m_pDatabase) return AddShareResult::kFailed;
  if (key.empty()) {
    Log("SHARES:: Invalid parameters in AddShare!");
    return AddShareResult::kFailed;
  }
  if (!album && !IsUsableSharePath(key)) {
    Log("SHARES:: AddShare refused " + key + ": not an absolute path of named folders");
    return AddShareResult::kFailed;
  }
  ScopedTransaction transaction(*m_pDatabase, "SHARES:: ");
  sqlite3* db = transaction.Connection();
  if (!db) return AddShareResult::kFailed;
  const std::string itemTable = album ? "FromMeAlbums" : "FromMeShares";
  const std::string keyColumn = album ? "name" : "path";
  // The name checked for a clash below. A usable share path begins with "/" and an album's name
  // here with "album_", so the two kinds cannot collide with each other.
  const std::string tableName = album ? "album_" + key : key;

  // After the lookup, id 0 means no row exists, a positive id with live false means a removed item
  // whose row can be revived, and live true means there is nothing to do.
  std::int64_t id = 0;
  bool live = false;
  {
    SqlStatement select(db, "SELECT id, deleted FROM " + itemTable + " WHERE " + keyColumn + "=?1;", {key});
    if (select.Step() == SQLITE_ROW) {
      id = select.Int64(0);
      live = select.Int64(1) == 0;
    }
  }
  if (live) {
    // Nothing was written: the transaction ends without a rollback, which would read as a failure.
    if (!transaction.Commit()) return AddShareResult::kFailed;
    Log(std::string("SHARES:: AddShare: the ") + ItemWord(album) + " " + key + " is shared already");
    return AddShareResult::kSharedAlready;
  }
  // SQLite compares table names without regard to ASCII letter case, so "/srv/Docs" and
  // "/srv/docs", two folders on the disk, would otherwise end up on one table.
  if (TableNameTakenIgnoringCase(db, tableName)) {
    Log("SHARES:: AddShare refused: a table of that name in other letter case exists already");
    return AddShareResult::kFailed;
  }
  // Names friends see may move when a share with a lower id comes back.
  const std::vector<FriendShare> before = album ? std::vector<FriendShare>() : FriendShares(db);
  bool ok;
  // A removed item gets its old row and id back instead of a second row for the same key.
  // RemoveShare deleted its grants, so it does not return with the audience it had.
  if (id > 0) {
    ok = SQLite3ExecBound(db, "UPDATE " + itemTable + " SET " + keyColumn + "=?1, deleted=0 WHERE id=?2;", {key, id}) ==
         SQLITE_OK;
  } else {
    ok = SQLite3ExecBound(db, "INSERT INTO " + itemTable + " (" + keyColumn + ") VALUES (?1);", {key}) == SQLITE_OK;
    // Must be read right after the insert, before another insert on this connection replaces the
    // value. CreateShareTable needs this id; after a failed insert the value goes unused because
    // ok is false.
    id = SQLite3LastInsertRowID(db);
  }
  ok = ok && (album ? CreateAlbumTable(db, key) : CreateShareTable(db, id, key, false));
  ok = ok && (album || MarkRenamedShares(db, before, FriendShares(db)));
  if (ok && transaction.Commit()) {
    // The cache is touched after the commit, so it does not gain an album whose row was rolled
    // back.
    if (album) AddCachedAlbum(key);
    return AddShareResult::kAdded;
  }
  Log(std::string("SHARES:: AddShare of the ") + ItemWord(album) + " " + key + " failed");
  return AddShareResult::kFailed;
}

// The frame shared by removing, granting and revoking: it reads the item's audience, runs the
// callback, reads the audience again and acts on the difference, all before one commit. If {a, b}
// becomes {b, c}, then a is marked for a full browse (for a share), c is flagged for a
// notification and b is left alone. A callback that returns false ends the change without a
// commit. Callers must have checked m_pDatabase first.
bool SharesDb::ChangeAccess(const std::string& key, bool album, const std::string& operation,
                            const AccessChange& change) {
  ScopedTransaction transaction(*m_pDatabase, "SHARES:: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  const std::int64_t fromMe = LiveFromMeId(db, key, album);
  if (fromMe <= 0) {
    Log("SHARES:: " + operation + ": No such " + ItemWord(album) + ": " + key);
    return false;
  }
  std::set<std::string> before;
  std::set<std::string> after;
  if (!ContactsWhoMaySee(db, fromMe, before) || !change(db, fromMe)) return false;
  bool ok = ContactsWhoMaySee(db, fromMe, after);
  // Friends' listings hold shares, not albums: only a share's former viewers need a full one.
  ok = ok && (album || MarkForFullBrowse(db, Difference(before, after)));
  ok = ok && NotifyShare(Difference(after, before));
  if (ok && transaction.Commit()) return true;
  Log("SHARES:: " + operation + " of the " + ItemWord(album) + " " + key + " failed and was rolled back");
  return false;
}

bool SharesDb::RemoveShare(const std::string& key, bool album) {
  if (!m_pDatabase) return false;
  if (key.empty()) {
    Log("SHARES:: Invalid parameters in RemoveShare!");
    return false;
  }
  const bool removed = ChangeAccess(key, album, "RemoveShare", [&](sqlite3* db, std::int64_t fromMe) {
    // Names must be taken before the row is marked deleted, because the names friends see for the
    // remaining shares may move once this one goes.
    const std::vector<FriendShare> before = album ? std::vector<FriendShare>() : FriendShares(db);
    // With the grants deleted inside the callback, ChangeAccess reads the audience again without
    // them and can mark the former viewers of a share.
    bool ok = SQLite3ExecBound(db, "DELETE FROM FromMePermissions WHERE fromMe=?1;", {fromMe}) == SQLITE_OK;
    // The row is marked rather than erased, and modifiedTime becomes the time of removal;
    // PurgeDeletedRows compares that time for shares to decide when the row may go. Both
    // statements number their values alike, so one list of key and time serves either.
    ok = ok && SQLite3ExecBound(db,
                                album ? "UPDATE FromMeAlbums SET deleted=1, modifiedTime=?2 WHERE name=?1;"
                                      : "UPDATE FromMeShares SET deleted=1, modifiedTime=?2 WHERE path=?1;",
                                {key, platform::GetEnv().UnixTime()}) == SQLITE_OK;
    // A share's table stays until the database closes (the share may come
    // back meanwhile); an album's items go with it.
    ok = ok && (!album || SQLite3Exec(db, "DROP TABLE IF EXISTS " + AlbumTableName(key) + ";") == SQLITE_OK);
    return ok && (album || MarkRenamedShares(db, before, FriendShares(db)));
  });
  // The album's thumbnails and edited copies go with it.
  if (removed && album) RemoveCachedAlbum(key);
  return removed;
}

// Returns true when the grant must not be made: the same grant exists already, or the principal is
// not found in Groups. Type 1 is looked up as a userid, other types as a groupid.
bool SharesDb::GrantRefused(sqlite3* db, std::int64_t fromMe, const std::string& principal, int permissionType) {
  {
    SqlStatement same(db,
                      "SELECT 1 FROM FromMePermissions WHERE fromMe=?1 AND groupPermission=?2 AND permissionType=?3;",
                      {fromMe, principal, static_cast<std::int64_t>(permissionType)});
    // A repeated grant is refused, not quietly accepted, so callers that can live with an existing
    // one must look for it first, as CreateGroupShareFolder does.
    if (same.Step() == SQLITE_ROW) return true;
  }
  // The principal must exist in the contact list's groups.
  std::string query = "SELECT 1 FROM Groups WHERE groupid=?1 LIMIT 1;";
  std::vector<SQLite3Value> values = {principal};
  if (permissionType == 1) {
    query = "SELECT 1 FROM Groups WHERE userid=?1 LIMIT 1;";
  } else if (principal == kAllGroups || principal == kPublicShare) {
    query = "SELECT 1 FROM Groups LIMIT 1;";
    // This query has no placeholder, so the principal is taken out of the bound values. The two
    // special principals are not looked up by name; one row in Groups is enough.
    values.clear();
  }
  SqlStatement exists(db, query, values);
  // Anything but a row refuses the grant, a failed query included.
  return exists.Step() != SQLITE_ROW;
}

bool SharesDb::EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                   bool album) {
  if (!m_pDatabase) return false;
  if (key.empty() || principal.empty()) {
    Log("SHARES:: Invalid parameters in EnableAccessToShare!");
    return false;
  }
  const std::string details = GrantDetails(key, principal, permissionType, album);
  // Who may see the item is taken before anything changes: a grant to all
  // groups or the public replaces the others, and only those who gain by it
  // are told.
  return ChangeAccess(key, album, "EnableAccessToShare", [&](sqlite3* db, std::int64_t fromMe) {
    // The type is tested first because GrantRefused would treat a value such as 2 as a group
    // grant.
    if ((permissionType != 0 && permissionType != 1) || GrantRefused(db, fromMe, principal, permissionType)) {
      Log("SHARES:: Invalid parameters in EnableAccessToShare: " + details + "!");
      return false;
    }
    Log("SHARES:: Granting Permissions in EnableAccessToShare: " + details);
    // The delete that follows filters by item alone, so grants to single users go as well: an item
    // granted to group g1 and user u1 and then made public keeps just the public row.
    const bool replacesOthers = permissionType == 0 && (principal == kAllGroups || principal == kPublicShare);
    return (!replacesOthers ||
            SQLite3ExecBound(db, "DELETE FROM FromMePermissions WHERE fromMe=?1;", {fromMe}) == SQLITE_OK) &&
           SQLite3ExecBound(db,
                            "INSERT INTO FromMePermissions (fromMe, groupPermission, permissionType, dateAdded) "
                            "VALUES (?1, ?2, ?3, ?4);",
                            {fromMe, principal, static_cast<std::int64_t>(permissionType),
                             platform::GetEnv().UnixTime()}) == SQLITE_OK;
  });
}

// Removes the one grant that matches item, principal and type together. A friend who still sees
// the item through another grant is in the audience both before and after, so nothing is marked
// for that friend.
bool SharesDb::DisableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                    bool album) {
  if (!m_pDatabase) return false;
  if (key.empty() || principal.empty()) {
    Log("SHARES:: Invalid parameters in DisableAccessToShare!");
    return false;
  }
  const std::string details = GrantDetails(key, principal, permissionType, album);
  Log("SHARES:: Revoking Permissions in DisableAccessToShare: " + details);
  return ChangeAccess(key, album, "DisableAccessToShare", [&](sqlite3* db, std::int64_t fromMe) {
    if (SQLite3ExecBound(db,
                         "DELETE FROM FromMePermissions WHERE fromMe=?1 AND groupPermission=?2 AND permissionType=?3;",
                         {fromMe, principal, static_cast<std::int64_t>(permissionType)}) != SQLITE_OK) {
      return false;
    }
    // sqlite3_changes reports the rows of the latest delete on this connection, so it has to be
    // read before another write. Zero means there was no such grant, and the call fails.
    if (sqlite3_changes(db) > 0) return true;
    Log("SHARES:: DisableAccessToShare: no such grant: " + details);
    return false;
  });
}

// True if the folder is a live share with a grant other than the type 0 grant to this group. With
// just (group, 0) the answer is false; adding (u1, 1) makes it true. A folder that is not shared,
// or a database without a connection, also gives false.
bool SharesDb::SharedWithOthers(const std::string& folder, const std::string& group) {
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  const std::int64_t fromMe = db ? LiveFromMeId(db, folder, false) : 0;
  if (fromMe <= 0) return false;
  SqlStatement other(db,
                     "SELECT 1 FROM FromMePermissions WHERE fromMe=?1 AND NOT (groupPermission=?2 AND "
                     "permissionType=0) LIMIT 1;",
                     {fromMe, group});
  return other.Step() == SQLITE_ROW;
}

// The steps are not one transaction: what was done before a failure stays. Failing to make, share
// or grant the folder ends the call with false, while trouble with the readme, the watch or the
// scan is logged and the call goes on.
bool SharesDb::CreateGroupShareFolder(const std::string& root, const std::string& group, GroupFolderUse use) {
  if (!m_pDatabase) return false;
  if (root.empty() || group.empty()) {
    Log("SHARES:: Invalid parameters in CreateGroupShareFolder!");
    return false;
  }
  // Group names come from the service.
  std::optional<std::string> folder = platform::JoinUnder(root, group);
  if (!folder) {
    Log("SHARES:: The group name cannot name a folder below " + root + "; no group folder made");
    return false;
  }
  // A folder of that name shared with others (the folder of a group renamed
  // since, which keeps its name) stays theirs: granting it to this group
  // would show this group their files. This group gets a folder of its own.
  constexpr int kMostTries = 100;
  // For a new group a folder that holds files is passed over even if nobody else has it, since the
  // grant would show those files to the group.
  const auto taken = [&](const std::string& candidate) {
    return SharedWithOthers(candidate, group) || (use == GroupFolderUse::kNewGroup && GroupFolderHoldsFiles(candidate));
  };
  // If "Team" is taken, "Team (2)", "Team (3)" and so on up to "Team (100)" are tried, 100 names
  // with the plain one. At n = 101 the folder becomes empty, and the check in the body must return
  // before the loop condition dereferences it again.
  for (int n = 2; taken(*folder); ++n) {
    folder = n <= kMostTries ? platform::JoinUnder(root, group + " (" + std::to_string(n) + ")") : std::nullopt;
    if (!folder) {
      Log("SHARES:: Every folder for the group " + group + " below " + root + " is shared with others or holds "
          "files; none made");
      return false;
    }
  }
  if (!EnsureDirectory(*folder)) {
    Log("SHARES:: Could not create the group folder " + *folder);
    return false;
  }
  // What the user wrote there stays: the file is only ever created.
  const std::string readme = *folder + "/" + kGroupReadmeName;
  if (!platform::WriteFileAtomically(readme, "Place files here to share with the " + group + " group.", 0644,
                                     platform::AtomicWrite::kCreateOnly)) {
    Log("SHARES:: Could not write " + readme);
  }
  // Loaded once, so that the watch here and the scan task at the end go to the same controller
  // even if the member changes in between.
  SharesController* controller = m_pController.load();
  if (!controller) {
    Log("SHARES:: No controller: the group folder " + *folder + " is neither watched nor scanned");
  } else if (!controller->WatchShareFolder(*folder, SharesController::kSharedFolders)) {
    Log("SHARES:: The group folder " + *folder + " could not be watched");
  }

  // A share of this folder made earlier counts: the grant is what matters.
  const bool added = AddShare(*folder, false);
  // Whether the grant exists is looked up first because EnableAccessToShare fails on a grant
  // already there. The block also ends the read lock before that call opens its transaction.
  bool granted;
  {
    DbReadLock lock(*m_pDatabase);
    sqlite3* db = lock.Connection();
    const std::int64_t fromMe = db ? LiveFromMeId(db, *folder, false) : 0;
    // The live row decides whether the folder is shared, not the result of AddShare, which does
    // not by itself end the call.
    if (fromMe <= 0) {
      Log("SHARES:: The group folder " + *folder + " could not be shared");
      return false;
    }
    SqlStatement grant(db,
                       "SELECT 1 FROM FromMePermissions WHERE fromMe=?1 AND groupPermission=?2 AND permissionType=0;",
                       {fromMe, group});
    granted = grant.Step() == SQLITE_ROW;
  }
  if (!granted && !EnableAccessToShare(*folder, group, 0, false)) {
    Log("SHARES:: The group folder " + *folder + " could not be granted to its group");
    return false;
  }
  // A scan is queued for a share added by this call; one that existed before gets none here. If
  // queueing fails, the share and its grant stand and the call still succeeds.
  if (added && controller) {
    auto event = std::make_shared<ChangeEvent>();
    event->path = *folder;
    event->kind = ChangeEvent::kSharedFolderAdded;
    if (!controller->QueueShareTask(event, false)) {
      Log("SHARES:: The scan of the group folder " + *folder + " was not queued");
    }
  }
  return true;
}
