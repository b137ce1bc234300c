// Who may see which share or album: the visibility rule, written once as
// SQL, and the questions that the browse listing, search, transfers and
// pages ask of it.
#include <algorithm>

#include "base/Logger.h"
#include "shares/FriendPaths.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

namespace {

// Where one kind of shared item lives. The fields are pasted into SQL as text, so they must stay
// fixed strings and never carry caller input.
struct ItemTable {
  const char* table;
  const char* key;
  const char* type;  // FromMes.type
};

// Albums are looked up by name and folder shares by path. FromMes.ext_id holds an id from either
// table, so every join must match the type too: share 5 and album 5 are different items.
ItemTable ItemsOf(bool album) {
  return album ? ItemTable{"FromMeAlbums", "name", "1"} : ItemTable{"FromMeShares", "path", "0"};
}

// Whether the grant p lets one user see its item. user is the SQL that names
// the user; activeContact holds while the user is a contact whose status is
// not 0. The public grant reaches everybody; the others only active contacts.
// An empty id names nobody, so it sees nothing.
std::string UserMaySeeGrant(const std::string& user, const std::string& activeContact) {
  // Here user and activeContact are SQL fragments, not values: the callers pass "?1" or the column
  // c.userid. In the grants, permissionType 1 names a user and 0 names a group. A contact with
  // status 0 who holds a type 1 grant is therefore refused, yet still sees an item that has the
  // public grant.
  return "(" + user + "!='' AND ((p.permissionType=0 AND p.groupPermission='_quorvel_public_share_') OR (" +
         activeContact +
         " AND ((p.permissionType=1 AND p.groupPermission=" + user +
         ") OR (p.permissionType=0 AND (p.groupPermission='_all_groups_' OR EXISTS (SELECT 1 FROM Groups g "
         "WHERE g.groupid=p.groupPermission AND g.userid=" + user + ")))))))";
}

// Whether the grant p lets the group ?1 see its item.
constexpr const char* kGroupMaySeeGrant =
    "(p.permissionType=0 AND (p.groupPermission='_quorvel_public_share_' OR (?1!='_quorvel_public_share_' AND "
    "(p.groupPermission='_all_groups_' OR p.groupPermission=?1))))";

}  // namespace

// Turns a path or album name into the FromMes id that grants refer to. Returns 0 when the item is
// deleted, unknown or has no FromMes row, and also when the query fails, so callers treat any id
// that is not positive as not shared.
std::int64_t SharesDb::LiveFromMeId(sqlite3* db, const std::string& key, bool album) {
  const ItemTable items = ItemsOf(album);
  SqlStatement select(db,
                      std::string("SELECT f.id FROM ") + items.table + " i JOIN FromMes f ON f.type=" + items.type +
                          " AND f.ext_id=i.id WHERE i." + items.key + "=?1 AND i.deleted=0;",
                      {key});
  return select.Step() == SQLITE_ROW ? select.Int64(0) : 0;
}

// Builds the query for the live items a principal may see. The principal is always bound as ?1;
// with oneItem the FromMes id must be bound as ?2 as well. With a user, a folder and oneItem, it
// selects i.path from FromMeShares where f.type=0 and f.id=?2.
std::string SharesDb::BuildVisibilityQuery(bool principalIsUser, bool album, bool oneItem) {
  const ItemTable items = ItemsOf(album);
  const std::string rule =
      principalIsUser ? UserMaySeeGrant("?1", "EXISTS (SELECT 1 FROM Contacts c WHERE c.userid=?1 AND c.status!=0)")
                      : std::string(kGroupMaySeeGrant);
  // EXISTS rather than a join to the grants keeps one row per item: a folder granted to a user
  // both directly and through two groups is still listed once.
  return std::string("SELECT i.") + items.key + " FROM " + items.table + " i JOIN FromMes f ON f.type=" + items.type +
         " AND f.ext_id=i.id WHERE i.deleted=0" + (oneItem ? " AND f.id=?2" : "") +
         " AND EXISTS (SELECT 1 FROM FromMePermissions p WHERE p.fromMe=f.id AND " + rule + ") ORDER BY i.id;";
}

// Appends the first column of each row to out without clearing it. True means that the query ran
// to its end, even with no rows.
bool SharesDb::CollectColumn(sqlite3* db, const std::string& query, const std::vector<SQLite3Value>& values,
                             std::vector<std::string>* out) {
  SqlStatement select(db, query, values);
  if (!select.Ok()) return false;
  // Any code other than SQLITE_DONE at the end is a failure, and the rows read before it remain in
  // out.
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) out->push_back(select.Text(0));
  return rc == SQLITE_DONE;
}

// Asks the same rule as the listing, narrowed to one item, so the two cannot disagree. An id of 0
// from LiveFromMeId is refused before any query, and a failed query also counts as not visible.
bool SharesDb::MaySee(sqlite3* db, std::int64_t fromMe, const std::string& principal, bool principalIsUser,
                      bool album) {
  std::vector<std::string> found;
  return fromMe > 0 &&
         CollectColumn(db, BuildVisibilityQuery(principalIsUser, album, true), {principal, fromMe}, &found) &&
         !found.empty();
}

// Applies the user rule the other way round: the item is fixed and each contact row is tested. The
// status is read straight from that row, so no lookup in Contacts is needed.
bool SharesDb::ContactsWhoMaySee(sqlite3* db, std::int64_t fromMe, std::set<std::string>& users) {
  // Gathered apart from users, so that a read that fails halfway leaves the caller's set
  // unchanged.
  std::vector<std::string> found;
  if (!CollectColumn(db,
                     "SELECT c.userid FROM Contacts c WHERE c.userid!='' AND EXISTS (SELECT 1 FROM FromMePermissions p "
                     "WHERE p.fromMe=?1 AND " + UserMaySeeGrant("c.userid", "c.status!=0") + ");",
                     {fromMe}, &found)) {
    Log("SHARES:: Could not read who may see an item");
    return false;
  }
  users.insert(found.begin(), found.end());
  return true;
}

// Lists every live share with the name that friends know it by. The names are assigned over the
// whole list at once, so they must not be computed from a filtered one.
std::vector<SharesDb::FriendShare> SharesDb::FriendShares(sqlite3* db) {
  std::vector<FriendShare> shares;
  SqlStatement select(db,
                      "SELECT s.id, f.id, s.path FROM FromMeShares s JOIN FromMes f ON f.type=0 AND f.ext_id=s.id "
                      "WHERE s.deleted=0 ORDER BY s.id;");
  while (select.Step() == SQLITE_ROW) {
    FriendShare share;
    share.id = select.Int64(0);
    share.fromMe = select.Int64(1);
    share.path = select.Text(2);
    shares.push_back(std::move(share));
  }
  // Names are matched back by position: names[i] belongs to paths[i], so the order must not change
  // in between.
  std::vector<std::string> paths;
  for (const FriendShare& share : shares) paths.push_back(share.path);
  const std::vector<std::string> names = AssignFriendShareNames(paths);
  for (std::size_t i = 0; i < shares.size(); ++i) shares[i].name = names[i];
  return shares;
}

std::vector<SharesDb::FriendShare> SharesDb::GetFriendShares() {
  if (!m_pDatabase) return {};
  DbReadLock lock(*m_pDatabase);
  if (!lock.Connection()) return {};
  return FriendShares(lock.Connection());
}

// Takes the local path and gives the name that IsSharedWithUser accepts as key for a folder. Empty
// when no live share has exactly this path. Each call rebuilds the full list.
std::string SharesDb::GetFriendShareName(const std::string& sharePath) {
  for (const FriendShare& share : GetFriendShares()) {
    if (share.path == sharePath) return share.name;
  }
  return std::string();
}

bool SharesDb::GetSharedFolders(std::vector<std::string>* folders) {
  if (!folders) {
    Log("SHARES:: Invalid parameters in GetSharedFolders!");
    return false;
  }
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  return CollectColumn(lock.Connection(), "SELECT path FROM FromMeShares WHERE deleted=0 ORDER BY id;", {}, folders);
}

// Lists local paths, not friend names, and appends them to folders. For a group principal the
// contact status plays no part.
bool SharesDb::GetSharedFoldersForUser(std::vector<std::string>* folders, const std::string& principal,
                                       bool principalIsUser) {
  if (!folders) {
    Log("SHARES:: Invalid parameters in GetSharedFolders!");
    return false;
  }
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  return CollectColumn(lock.Connection(), BuildVisibilityQuery(principalIsUser, false, false), {principal}, folders);
}

// For an album, key is its name; for a folder it is the name from FriendShares, not the local path
// that the other methods here take.
bool SharesDb::IsSharedWithUser(const std::string& key, const std::string& principal, bool principalIsUser,
                                bool album) {
  if (!m_pDatabase) return false;
  if (key.empty() || principal.empty()) {
    Log("SHARES:: Invalid parameters in IsSharedWithUser!");
    return false;
  }
  // One read lock spans both the lookup of the item and the check of its grants.
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return false;
  if (album) return MaySee(db, LiveFromMeId(db, key, true), principal, principalIsUser, true);
  // The name is resolved among all live shares, whether or not the principal may see them; only
  // then are the grants checked.
  const std::vector<FriendShare> shares = FriendShares(db);
  const auto share = std::find_if(shares.begin(), shares.end(), [&](const FriendShare& s) { return s.name == key; });
  return share != shares.end() && MaySee(db, share->fromMe, principal, principalIsUser, false);
}

// Appends the raw groupPermission values of one type: user ids for 1, group ids or the special
// group names for 0. Contact status is not applied.
bool SharesDb::GetAccessInfoForFolder(const std::string& key, int permissionType, bool album,
                                      std::vector<std::string>* out) {
  if (!m_pDatabase) return false;
  if (key.empty() || !out) {
    Log("SHARES:: Invalid parameters in GetAccessInfoForFolder!");
    return false;
  }
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return false;
  const std::int64_t fromMe = LiveFromMeId(db, key, album);
  if (fromMe <= 0) return true;  // an item that is not shared has no grants
  return CollectColumn(
      db, "SELECT groupPermission FROM FromMePermissions WHERE fromMe=?1 AND permissionType=?2 ORDER BY id;",
      {fromMe, static_cast<std::int64_t>(permissionType)}, out);
}

// Tells whether the item has a grant of either type, even one that no active contact can use at
// present. A failed read gives false as well.
bool SharesDb::HasAnyPermission(const std::string& key, bool album) {
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return false;
  const std::int64_t fromMe = LiveFromMeId(db, key, album);
  if (fromMe <= 0) return false;
  SqlStatement select(db, "SELECT 1 FROM FromMePermissions WHERE fromMe=?1 LIMIT 1;", {fromMe});
  return select.Step() == SQLITE_ROW;
}

// Gives the earliest dateAdded among the grants that cover the user, or 0 when there is none. With
// a grant to all groups dated 500 and one to the user dated 300, the result is 300.
std::int64_t SharesDb::GetSharedSince(const std::string& userId, const std::string& key, bool album) {
  if (!m_pDatabase || userId.empty() || key.empty()) return 0;
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return 0;
  const std::int64_t fromMe = LiveFromMeId(db, key, album);
  if (fromMe <= 0) return 0;
  // The grants that name the user; the contact's status does not matter here.
  SqlStatement select(
      db,
      "SELECT MIN(p.dateAdded) FROM FromMePermissions p WHERE p.fromMe=?2 AND ("
      "(p.permissionType=1 AND p.groupPermission=?1) OR (p.permissionType=0 AND ("
      "p.groupPermission IN ('_all_groups_', '_quorvel_public_share_') OR EXISTS (SELECT 1 FROM Groups g "
      "WHERE g.groupid=p.groupPermission AND g.userid=?1))));",
      {userId, fromMe});
  // MIN without a matching row still yields one row, holding NULL, so a row alone does not prove
  // that a grant exists.
  return select.Step() == SQLITE_ROW && !select.IsNull(0) ? select.Int64(0) : 0;
}

// Adds to users without clearing it, so that calls for several items build a union.
bool SharesDb::CollectUsersWithAccess(const std::string& key, std::set<std::string>& users, bool album) {
  if (!m_pDatabase) return false;
  DbReadLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  if (!db) return false;
  const std::int64_t fromMe = LiveFromMeId(db, key, album);
  // An item that is not shared is a success that adds nobody; false is left for a read that
  // failed.
  return fromMe <= 0 || ContactsWhoMaySee(db, fromMe, users);
}
