// The activity feed: what friends newly shared and which albums they added,
// period by period. Every query reads at most the settings store's feed row
// limit; folders are matched by their row (parent id) or by exact path
// ranges, never by a LIKE pattern.
#include <algorithm>
#include <climits>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Thread.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

namespace {

struct Seconds {
  std::int64_t from;
  std::int64_t to;
};

// Both bounds included, in whole seconds since 1970.
Seconds SecondsOf(const FeedPeriod& period) {
  return {PtimeToUnixTime(period.begin()), PtimeToUnixTime(period.last())};
}

// The rows a query of limit may read under the cap (a limit below 0 has none of its own).
int RowsFor(int limit, int cap) { return limit < 0 ? cap : std::min(limit, cap); }

bool Keeps(int limit, std::size_t kept) { return limit < 0 || kept < static_cast<std::size_t>(limit); }

// Every friend's entries added in the period whose folder was not added in
// it too, the first limit of each friend (folders first, newest first; at
// least one, so that every friend who added something is listed).
constexpr const char* kFeedOfAllSql =
    "SELECT * FROM (SELECT b.*, ROW_NUMBER() OVER (PARTITION BY b.nick ORDER BY b.type DESC, b.dateAdd DESC, "
    "LOWER(b.path) ASC) AS feedRank FROM BrowseData AS b WHERE b.dateAdd BETWEEN ?1 AND ?2 AND NOT EXISTS "
    "(SELECT 1 FROM BrowseData AS p WHERE p.id=b.parent AND p.dateAdd BETWEEN ?1 AND ?2)) "
    "WHERE ?3 < 0 OR feedRank <= MAX(?3, 1) ORDER BY nick ASC, feedRank ASC LIMIT ?4;";

// Every friend's albums added in the period with the friend's count, the
// newest limit of each (at least one, so that a friend's count is read).
constexpr const char* kAlbumsOfAllSql =
    "SELECT * FROM (SELECT *, COUNT(*) OVER (PARTITION BY user) AS userAlbums, ROW_NUMBER() OVER (PARTITION BY user "
    "ORDER BY added DESC, LOWER(name) ASC) AS albumRank FROM BrowseAlbums WHERE added BETWEEN ?1 AND ?2) "
    "WHERE ?3 < 0 OR albumRank <= MAX(?3, 1) ORDER BY user ASC, albumRank ASC LIMIT ?4;";

// BrowseAlbums has nine columns; what a query adds after "*" follows them.
constexpr int kAlbumCountColumn = 9;

void LogCut(const char* what, int cap) {
  Log(std::string("BROWSE:: The feed's ") + what + " stopped at the row limit of " + std::to_string(cap));
}

}  // namespace

int BrowseDb::FeedRowCap() {
  SettingsStore* settings = m_pDatabase ? m_pDatabase->GetTable<SettingsStore>() : nullptr;
  return settings ? settings->GetFeedRowLimit() : SettingsStore::kDefaultFeedRowLimit;
}

bool BrowseDb::CollectEntries(SqlStatement& rows, std::vector<BrowseEntry>& entries) {
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    entries.emplace_back();
    ReadEntryRow(rows, entries.back());
  }
  return rc == SQLITE_DONE;
}

namespace {

// What was added in the period below the folder: its lowest file status and counts.
void SummarizeFolder(BrowseDb& browse, const Seconds& span, BrowseEntry& folder) {
  std::int64_t size = 0;
  folder.status = browse.GetFolderSummary(span.from, span.to, folder.nick, folder.path, folder.files, folder.folders,
                                          size);
  folder.size = size;
}

}  // namespace

bool BrowseDb::GetNewEntries(const FeedPeriod& period, const std::string& nick, const std::string& path, int limit,
                             FeedMember& member) {
  member = FeedMember();
  if (!m_pDatabase) return false;
  if (period.is_null() || nick.empty()) return true;
  const Seconds span = SecondsOf(period);
  GetFolderSummary(span.from, span.to, nick, path, member.files, member.folders, member.size);
  if (member.files < 1 && member.folders < 1) return true;
  const int rows = RowsFor(limit, FeedRowCap());
  bool ok = true;
  if (path.empty()) {
    ok = GetNewEntriesOfUser(span.from, span.to, nick, rows, member.entries);
  } else {
    BrowseEntry folder;
    if (!FindEntry(nick, path, folder)) return true;
    ok = RunEntryQuery({"SELECT * FROM BrowseData WHERE dateAdd BETWEEN ?1 AND ?2 AND parent=?3 "
                        "ORDER BY type DESC, dateAdd DESC, LOWER(path) ASC LIMIT ?4;",
                        {span.from, span.to, folder.id, std::int64_t{rows}}},
                       member.entries);
  }
  for (BrowseEntry& entry : member.entries) {
    if (entry.IsFolder()) SummarizeFolder(*this, span, entry);
  }
  return ok;
}

bool BrowseDb::GetNewAlbums(const FeedPeriod& period, const std::string& userId, int limit, FeedAlbums& albums) {
  albums = FeedAlbums();
  if (!m_pDatabase) return false;
  if (period.is_null() || userId.empty()) return true;
  const Seconds span = SecondsOf(period);
  const int rows = RowsFor(limit, FeedRowCap());
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(),
                      "SELECT *, COUNT(*) OVER () FROM BrowseAlbums WHERE user=?1 AND added BETWEEN ?2 AND ?3 "
                      "ORDER BY added DESC, LOWER(name) ASC LIMIT ?4;",
                      {userId, span.from, span.to, std::int64_t{std::max(rows, 1)}});
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    albums.count = select.Int(kAlbumCountColumn);
    if (!Keeps(rows, albums.albums.size())) continue;
    albums.albums.emplace_back();
    ReadAlbumRow(select, albums.albums.back());
  }
  return rc == SQLITE_DONE;
}

bool BrowseDb::BuildFeedForPeriod(const FeedPeriod& period, int limit, FeedBucket& bucket) {
  if (!m_pDatabase) return false;
  if (period.is_null()) return true;
  const Seconds span = SecondsOf(period);
  const int cap = FeedRowCap();
  std::vector<BrowseEntry> entries;
  bool ok;
  {
    // Both reads see the same state of the tables.
    DbReadLock lock(*m_pDatabase);
    SqlStatement select(lock.Connection(), kFeedOfAllSql,
                        {span.from, span.to, std::int64_t{limit}, std::int64_t{cap}});
    ok = CollectEntries(select, entries);
    if (entries.size() >= static_cast<std::size_t>(cap)) LogCut("entries", cap);

    SqlStatement albums(lock.Connection(), kAlbumsOfAllSql,
                        {span.from, span.to, std::int64_t{limit}, std::int64_t{cap}});
    int rc;
    int read = 0;
    std::string user;
    FeedAlbums* friendAlbums = nullptr;
    while ((rc = albums.Step()) == SQLITE_ROW) {
      ++read;
      if (!friendAlbums || albums.Text(1) != user) {
        user = albums.Text(1);
        friendAlbums = &(bucket.albums[user] = FeedAlbums());
        friendAlbums->count = albums.Int(kAlbumCountColumn);
      }
      if (!Keeps(limit, friendAlbums->albums.size())) continue;
      friendAlbums->albums.emplace_back();
      ReadAlbumRow(albums, friendAlbums->albums.back());
    }
    if (rc != SQLITE_DONE) ok = false;
    if (read >= cap) LogCut("albums", cap);
  }

  KyContactList* contacts = m_pDatabase->GetTable<KyContactList>();
  if (!contacts) {
    Log("BROWSE:: No contact list to name the friends of the feed");
    return false;
  }
  std::string nick;
  FeedMember group;
  bool open = false;
  auto close = [&] {
    const std::string userId = contacts->GetUserIdByNick(nick);
    if (!userId.empty()) bucket.members[userId] = std::move(group);
  };
  for (BrowseEntry& entry : entries) {
    if (CheckStopOrPause() == 1) {
      ok = false;
      break;
    }
    if (!open || entry.nick != nick) {
      if (open) close();
      open = true;
      nick = entry.nick;
      group = FeedMember();
      GetFolderSummary(span.from, span.to, nick, std::string(), group.files, group.folders, group.size);
    }
    if (!Keeps(limit, group.entries.size())) continue;
    if (entry.IsFolder()) SummarizeFolder(*this, span, entry);
    group.entries.push_back(std::move(entry));
  }
  if (open) close();
  return ok;
}

bool BrowseDb::GetFeedEntries(int limit, const std::string& userId, std::vector<FeedBucket>& buckets) {
  if (!m_pDatabase) return false;
  std::string nick;
  if (!userId.empty()) {
    KyContactList* contacts = m_pDatabase->GetTable<KyContactList>();
    ContactInfo info;
    info.Reset(userId);
    if (contacts && contacts->GetUserInfo(info)) nick = info.nick;
    // A friend without a nick has no tree.
    if (nick.empty()) return true;
  }
  ProfileTimer timer("GetFeedEntries:");
  bool ok = true;
  for (FeedBucket& bucket : buckets) {
    if (CheckStopOrPause() == 1) {
      ok = false;
      break;
    }
    if (userId.empty()) {
      ok = BuildFeedForPeriod(bucket.period, limit, bucket) && ok;
      continue;
    }
    FeedMember member;
    ok = GetNewEntries(bucket.period, nick, std::string(), limit, member) && ok;
    if (member.files > 0 || member.folders > 0) bucket.members[userId] = std::move(member);
    FeedAlbums albums;
    ok = GetNewAlbums(bucket.period, userId, limit, albums) && ok;
    if (albums.count > 0) bucket.albums[userId] = std::move(albums);
  }
  timer.Log((userId + " Done").c_str());
  return ok;
}
