// Albums: the album cache, loading and scanning albums, adding, removing and
// editing their items, captions, descriptions and the album summaries.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/Logger.h"
#include "base/Thread.h"
#include "platform/Env.h"
#include "platform/PathJoin.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

constexpr int kAlbumThumbnailPixels = 80;
// A file still being written fails its checksum; it is tried again a little later.
constexpr int kHashAttempts = 3;
constexpr std::chrono::milliseconds kHashRetryDelay(200);

// Runs one statement under its own write lock, so it commits by itself and not with statements
// around it. True means SQLite reported no error: an UPDATE whose WHERE matches no row also counts
// as success.
bool RunStatement(Database& database, const BoundStatement& statement) {
  DbWriteLock lock(database);
  return SQLite3ExecBound(lock.Connection(), statement.sql, statement.values) == SQLITE_OK;
}

}  // namespace

// Gives an empty string when there is no database or no settings table, so callers get no separate
// error signal.
std::string SharesDb::AlbumsDir() {
  SettingsStore* settings = m_pDatabase ? m_pDatabase->GetTable<SettingsStore>() : nullptr;
  return settings ? settings->GetAlbumsDir() : std::string();
}

// Takes no lock itself; the callers here hold m_albumLock. It uses find and not operator[], so
// asking for an unknown name does not create an empty entry. The returned pointer shares
// ownership, so the folder outlives a later erase from the map.
SharesDb::AlbumPtr SharesDb::CachedAlbum(const std::string& album) {
  const auto found = m_albums.find(album);
  return found == m_albums.end() ? nullptr : found->second;
}

void SharesDb::AddCachedAlbum(const std::string& album) {
  const std::string base = AlbumsDir();
  RecursiveMutexLock lock(m_albumLock);
  // An album already cached keeps its folder and items; nothing is written to the database here.
  if (!m_albums.count(album)) m_albums[album] = std::make_shared<MediaFolder>(album, base);
}

// Unlike ClearAlbumCache, this calls DeleteAll on the folder before dropping the entry. An unknown
// name is ignored.
void SharesDb::RemoveCachedAlbum(const std::string& album) {
  RecursiveMutexLock lock(m_albumLock);
  if (AlbumPtr cached = CachedAlbum(album)) {
    cached->DeleteAll();
    m_albums.erase(album);
  }
}

void SharesDb::ClearAlbumCache() {
  RecursiveMutexLock lock(m_albumLock);
  m_albums.clear();
}

// Returns true only when a stop ended the work early. False covers a finished load and a missing
// database alike, and a single album that ScanAlbum gives up on also yields false, so the loop
// goes on with the next one.
bool SharesDb::LoadAlbums() {
  if (!m_pDatabase) return false;
  const std::string base = AlbumsDir();
  // Held until the method returns, across all the scans. ScanAlbum takes it again on the same
  // thread, which works because the mutex is recursive.
  RecursiveMutexLock lock(m_albumLock);
  std::int64_t total = 0;
  {
    // The block ends this read lock before the scans start, since ScanAlbum takes write locks on
    // the same database.
    DbReadLock db(*m_pDatabase);
    SqlStatement select(
        db.Connection(),
        "SELECT name, modifiedTime, description, number FROM FromMeAlbums WHERE deleted=0 ORDER BY id;");
    while (select.Step() == SQLITE_ROW) {
      const std::string name = select.Text(0);
      if (!m_albums.count(name)) {
        auto album = std::make_shared<MediaFolder>(name, base);
        album->SetModifiedTime(select.Int64(1));
        if (!select.Text(2).empty()) album->SetDescription(select.Text(2));
        // Set after the description so that the stored time is the value that remains.
        album->SetModifiedTime(select.Int64(1));
        m_albums[name] = album;
      }
      // Albums that were cached before are counted too, because the loop below scans them as well.
      // Stored numbers of 12 and 30 give a total of 42, and ScanAlbum advances the tracker by one
      // for each item.
      total += select.Int64(3);
    }
  }
  m_scanTracker->SetName("album_scan");
  m_fileTracker->SetName("album_file");
  m_scanTracker->Start("Albums", total);
  std::vector<std::string> names;
  for (const auto& [name, album] : m_albums) names.push_back(name);
  for (const std::string& name : names) {
    if (CheckStopOrPause() == 1 || ScanAlbum(name)) return true;
  }
  m_scanTracker->Start("", 0);
  return false;
}

// Rebuilds the cached album from its table, refreshes each item, then marks and sweeps: live rows
// are set to updated=0, rows of handled items go back to 1, and what is left at 0 becomes deleted.
// With rows a, b and c where AddItem gives nothing for b, a and c end at 1 and b is swept. True
// means a stop was asked for; false covers both success and failure.
bool SharesDb::ScanAlbum(const std::string& albumName) {
  if (!m_pDatabase) return false;
  RecursiveMutexLock lock(m_albumLock);
  AlbumPtr album = CachedAlbum(albumName);
  if (!album) return false;
  m_scanTracker->SetCurrent(albumName);
  const std::string table = AlbumTableName(albumName);
  struct Row {
    std::string path, name, caption, hash;
    std::int64_t modified = 0;
    bool original = true;
  };
  // Rows are copied out first so that the database lock is free again before the slow work of
  // opening files, making thumbnails and hashing.
  std::vector<Row> rows;
  {
    DbWriteLock db(*m_pDatabase);
    // Must come before the SELECT, which could not be prepared on a table that does not exist.
    if (!CreateAlbumTable(db.Connection(), albumName)) return false;
    SqlStatement select(db.Connection(), "SELECT path, name, caption, hash, modifiedTime, original FROM " + table +
                                             " WHERE deleted=0 ORDER BY position;");
    while (select.Step() == SQLITE_ROW) {
      rows.push_back(
          {select.Text(0), select.Text(1), select.Text(2), select.Text(3), select.Int64(4), select.Int(5) != 0});
    }
  }
  // The table is the truth: a second load rebuilds the album instead of adding its rows again.
  album->Items().clear();
  for (const Row& row : rows) {
    std::shared_ptr<MediaItem> item = album->AddItem(row.path, false, kAlbumThumbnailPixels);
    // A row without an item gets no statement below, so its updated flag stays 0 and the sweep
    // marks it deleted.
    if (!item) continue;
    // The later UPDATE statements find their row by this name, so the item has to carry exactly
    // the stored one.
    item->SetName(row.name);
    item->SetModifiedTime(row.modified);
    item->SetOriginal(row.original);
    if (!row.caption.empty()) item->SetCaption(row.caption);
    // An empty stored hash matters: RefreshAlbumItem reads it as a first hashing and then also
    // writes dateAdded.
    item->SetHash(row.hash);
  }

  // The reset has to be the first statement of the batch, or it would wipe the marks set by the
  // others. Nothing in the batch runs until the loop is through, so a stop in between leaves the
  // flags in the table as they were.
  std::vector<BoundStatement> statements{{"UPDATE " + table + " SET updated=0 WHERE deleted=0;", {}}};
  for (const auto& item : album->Items()) {
    if (CheckStopOrPause() == 1) return true;
    m_scanTracker->SetCurrent(albumName + "/" + item->GetName());
    // Comes before the refresh because the row statement also stores the thumbnail's size and
    // time.
    item->MakeThumbnail(kAlbumThumbnailPixels, false);
    if (!RefreshAlbumItem(albumName, item, &statements)) {
      // Not hashed now (still being written?): the row stays and the next scan tries again.
      statements.push_back({"UPDATE " + table + " SET updated=1 WHERE name=?1;", {item->GetName()}});
    }
    m_scanTracker->Advance(1);
  }
  {
    // Reset and marks are stored together or not at all. On failure the method returns before the
    // sweep, which would otherwise judge rows by stale flags; AddImage, for one, inserts its rows
    // with updated=0.
    ScopedTransaction transaction(*m_pDatabase, "SHARES:: ");
    if (!RunBoundStatements(transaction.Connection(), statements) || !transaction.Commit()) {
      Log("SHARES:: The scan of the album " + albumName + " could not be stored");
      return false;
    }
  }
  UpdateAlbumSummary(*album);
  // Stopping here only postpones the sweep: the unmarked rows stay live until a later scan.
  if (CheckStopOrPause() == 1) return true;
  // Setting updated=1 along with deleted=1 keeps the row out of the next sweep, because the reset
  // touches only rows with deleted=0. The recorded deletion time therefore does not move with
  // every scan.
  RunStatement(*m_pDatabase, {"UPDATE " + table + " SET deleted=1, updated=1, modifiedTime=?1 WHERE updated=0;",
                              {platform::GetEnv().UnixTime()}});
  // Needed a second time because the sweep has just stamped rows with a new time, and the summary
  // takes its maximum over deleted rows too.
  UpdateAlbumSummary(*album);
  return false;
}

// Hashes the item's file and writes the result to its row. With a null collect the UPDATE runs at
// once; otherwise it is appended for the caller's transaction, and true then means queued, not
// stored. The lock is taken only around access to the item, so a worker thread leaves the cache
// usable while it hashes. A caller already holding the lock keeps it throughout.
bool SharesDb::RefreshAlbumItem(const std::string& album, const std::shared_ptr<MediaItem>& item,
                                std::vector<BoundStatement>* collect) {
  FileHashRow row;
  {
    RecursiveMutexLock lock(m_albumLock);
    row.path = item->SourcePath();
  }
  int result = 1;
  // At most three tries with a pause before the second and third, so up to 400 ms of waiting. Size
  // and time are read anew each round because the file may have grown. If stat fails, the loop
  // ends without a retry, and result is still nonzero, which counts as failure.
  for (int attempt = 0; attempt < kHashAttempts && result != 0; ++attempt) {
    if (attempt > 0) platform::GetEnv().Sleep(kHashRetryDelay);
    struct stat st {};
    if (stat(row.path.c_str(), &st) != 0) break;
    row.size = st.st_size;
    // Widened to 64 bits before multiplying, so the product cannot overflow a narrower time type.
    // 5 s and 250 ns become 5000000250.
    row.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    result = UpdateFileHash(row);
  }
  FlushPendingSql();
  if (result != 0) {
    Log("SHARES:: The album file " + row.path + " could not be hashed; it is tried again at the next scan");
    return false;
  }
  RecursiveMutexLock lock(m_albumLock);
  // Has to be read before SetHash below, after which the old hash is gone.
  const bool setDateAdded = item->GetHash().empty();
  item->SetHash(row.checksum);
  BoundStatement statement = AlbumItemRowStatement(album, *item, setDateAdded);
  if (collect) {
    collect->push_back(std::move(statement));
    return true;
  }
  return RunStatement(*m_pDatabase, statement);
}

// Builds the full UPDATE for one item without running it. The values are bound by position, so
// their order must follow ?1 to ?12, and the optional date has to be appended last as ?13. Because
// it sets deleted=0, it revives a deleted row of the same name; updated=1 protects the row from
// the sweep in ScanAlbum.
BoundStatement SharesDb::AlbumItemRowStatement(const std::string& album, const MediaItem& item, bool setDateAdded) {
  std::vector<SQLite3Value> values{item.SourcePath(),
                                   item.GetHash(),
                                   item.GetModifiedTime(),
                                   item.GetSize(),
                                   static_cast<std::int64_t>(item.GetHeight()),
                                   static_cast<std::int64_t>(item.GetWidth()),
                                   item.GetCaption(),
                                   static_cast<std::int64_t>(item.GetPosition()),
                                   static_cast<std::int64_t>(item.IsOriginal() ? 1 : 0),
                                   item.GetThumbnailSize(),
                                   item.GetThumbnailTime(),
                                   item.GetName()};
  std::string sql = "UPDATE " + AlbumTableName(album) +
                    " SET deleted=0, updated=1, path=?1, hash=?2, modifiedTime=?3, size=?4, height=?5, width=?6, "
                    "caption=?7, position=?8, original=?9, th_size=?10, th_modified=?11";
  if (setDateAdded) {
    sql += ", dateAdded=?13";
    values.push_back(platform::GetEnv().UnixTime());
  }
  return {sql + " WHERE name=?12;", values};
}

// Count and thumbnail come from the cached items, the time from the table. The album's time never
// moves back: a stored 650 with row maxima of 500, 700 and 600 becomes 700. If one of the three
// maxima is NULL, as in an empty table, SQLite's MAX of them is NULL, COALESCE makes it 0, and 650
// stays. The first item supplies the thumbnail; an empty album stores an empty name and 0.
bool SharesDb::UpdateAlbumSummary(const MediaFolder& album) {
  const auto& items = album.Items();
  const std::string table = AlbumTableName(album.GetName());
  return RunStatement(
      *m_pDatabase,
      {"UPDATE FromMeAlbums SET modifiedTime=MAX(modifiedTime, COALESCE((SELECT MAX(MAX(modifiedTime), "
       "MAX(th_modified), MAX(dateAdded)) FROM " + table + "), 0)), number=?1, th_name=?2, th_size=?3 WHERE name=?4;",
       {static_cast<std::int64_t>(items.size()), items.empty() ? std::string() : items.front()->GetName(),
        items.empty() ? std::int64_t{0} : items.front()->GetThumbnailSize(), album.GetName()}});
}

// Files up to and including kLargeAlbumFile are hashed on the calling thread, larger ones on a
// worker. The outcome of the hashing is not passed on; RefreshAlbumItem logs a file it could not
// hash.
void SharesDb::ProcessAlbumFile(const std::string& album, const std::shared_ptr<MediaItem>& item) {
  if (item->GetSize() <= kLargeAlbumFile) {
    RefreshAlbumItem(album, item, nullptr);
    return;
  }
  // The worker shares the item with the cache and touches it only under the
  // album-cache lock; the summary is taken from the cached album likewise.
  // All of its work is in its runnable, so that waiting for it (as the
  // destructor does) means it no longer uses this object.
  auto run = [this, album, item] {
    RefreshAlbumItem(album, item, nullptr);
    RecursiveMutexLock lock(m_albumLock);
    // Looked up again by name, since the album may have left the cache while the file was being
    // hashed.
    if (AlbumPtr cached = CachedAlbum(album)) UpdateAlbumSummary(*cached);
  };
  RecursiveMutexLock lock(m_albumLock);
  // Finished workers are dropped whenever a new one is about to start; the others stay listed so
  // that WaitForAlbumWorkers can find them.
  std::erase_if(m_albumWorkers, [](const std::shared_ptr<Halcor::Thread>& worker) {
    return worker->GetState() == Halcor::Thread::kFinished;
  });
  if (auto worker = StartThread("db-album_file-" + album + "-" + item->GetName(), run)) {
    m_albumWorkers.push_back(std::move(worker));
  } else {
    Log("SHARES:: No worker for the album file " + item->SourcePath() + "; hashing it here");
    RefreshAlbumItem(album, item, nullptr);
  }
}

// The list is swapped out under the lock, but the waiting happens without it: a worker needs
// m_albumLock to finish, so waiting while holding it would deadlock. For the same reason the
// caller must not hold it either. Workers started after the swap are not waited for.
void SharesDb::WaitForAlbumWorkers() {
  std::vector<std::shared_ptr<Halcor::Thread>> workers;
  {
    RecursiveMutexLock lock(m_albumLock);
    workers.swap(m_albumWorkers);
  }
  for (const auto& worker : workers) worker->Wait();
}

// Returns the item's name in the album, or an empty string on failure. The row must be inserted
// before ProcessAlbumFile runs, because the refresh is an UPDATE by name and would match nothing.
// With process false, only path, name, size and position are supplied here.
std::string SharesDb::AddImage(const std::string& albumName, const std::string& path, bool process) {
  if (!m_pDatabase) return std::string();
  RecursiveMutexLock lock(m_albumLock);
  AlbumPtr album = CachedAlbum(albumName);
  if (!album) return std::string();
  std::shared_ptr<MediaItem> item = album->AddItem(path, true, kAlbumThumbnailPixels);
  if (!item) return std::string();
  // A row of that name (a deleted one included) is kept: the name is UNIQUE ON CONFLICT IGNORE.
  if (!RunStatement(*m_pDatabase, {"INSERT INTO " + AlbumTableName(albumName) +
                                       " (path, name, size, position, updated) VALUES (?1, ?2, ?3, ?4, 0);",
                                   {item->SourcePath(), item->GetName(), item->GetSize(),
                                    static_cast<std::int64_t>(item->GetPosition())}})) {
    // Takes the new item back so that cache and table agree; this relies on AddItem having put it
    // at the end.
    album->Items().pop_back();
    return std::string();
  }
  if (process) ProcessAlbumFile(albumName, item);
  return item->GetName();
}

// The item leaves the cache, but its row is only marked deleted, so the name stays taken in the
// table. A name that is not cached returns false and leaves the table alone.
bool SharesDb::DeleteImage(const std::string& albumName, const std::string& name) {
  if (!m_pDatabase || albumName.empty() || name.empty()) return false;
  RecursiveMutexLock lock(m_albumLock);
  AlbumPtr album = CachedAlbum(albumName);
  if (!album || !album->RemoveItem(name)) return false;
  RunStatement(*m_pDatabase, {"UPDATE " + AlbumTableName(albumName) + " SET deleted=1, modifiedTime=?1 WHERE name=?2;",
                              {platform::GetEnv().UnixTime(), name}});
  UpdateAlbumSummary(*album);
  return true;
}

// For TOALBUM, file is the path to add; for the other operations it is the name of an item in the
// album. Any operation besides the two handled here goes to Edit, and only there is parameter
// used. A successful edit is hashed again, since the file's content may differ.
bool SharesDb::MoveImage(const std::string& albumName, const std::string& file, const std::string& operation,
                         const std::string& parameter) {
  if (albumName.empty() || file.empty() || operation.empty()) return false;
  if (operation == "TOALBUM") return !AddImage(albumName, file, true).empty();
  if (operation == "FROMALBUM") return DeleteImage(albumName, file);
  RecursiveMutexLock lock(m_albumLock);
  AlbumPtr album = CachedAlbum(albumName);
  std::shared_ptr<MediaItem> item = album ? album->FindItemByName(file) : nullptr;
  if (!item || !item->Edit(operation, parameter)) return false;
  ProcessAlbumFile(albumName, item);
  return true;
}

// Mode 0 is refused. Mode 1 requires the album to be cached and changes it as well as the row;
// other modes write only the row.
bool SharesDb::SetAlbumDescription(const std::string& albumName, const std::string& text, int mode) {
  if (!m_pDatabase || albumName.empty() || mode == 0) return false;
  RecursiveMutexLock lock(m_albumLock);
  if (mode == 1) {
    AlbumPtr album = CachedAlbum(albumName);
    if (!album) return false;
    album->SetDescription(text);
  }
  return RunStatement(*m_pDatabase, {"UPDATE FromMeAlbums SET description=?1, modifiedTime=?2 WHERE name=?3;",
                                     {text, platform::GetEnv().UnixTime(), albumName}});
}

// Modes work as in SetAlbumDescription: 1 needs the cached item and updates it too, other nonzero
// values write only the row.
bool SharesDb::SetImageCaption(const std::string& albumName, const std::string& name, const std::string& caption,
                               int mode) {
  if (!m_pDatabase || albumName.empty() || name.empty() || mode == 0) return false;
  RecursiveMutexLock lock(m_albumLock);
  if (mode == 1) {
    AlbumPtr album = CachedAlbum(albumName);
    std::shared_ptr<MediaItem> item = album ? album->FindItemByName(name) : nullptr;
    if (!item) return false;
    item->SetCaption(caption);
    item->SetModifiedTime(-1);
  }
  return RunStatement(*m_pDatabase, {"UPDATE " + AlbumTableName(albumName) +
                                         " SET caption=?1, modifiedTime=?2 WHERE name=?3;",
                                     {caption, platform::GetEnv().UnixTime(), name}});
}

std::shared_ptr<MediaItem> SharesDb::GetAlbumItem(const std::string& albumName, const std::string& name) {
  RecursiveMutexLock lock(m_albumLock);
  AlbumPtr album = CachedAlbum(albumName);
  std::shared_ptr<MediaItem> item = album ? album->FindItemByName(name) : nullptr;
  // A copy is handed out, so the caller can use it without m_albumLock while workers and edits
  // change the cached item.
  return item ? item->Clone() : nullptr;
}

bool SharesDb::GetAlbumItems(const std::string& albumName, std::vector<std::shared_ptr<MediaItem>>& items) {
  // Cleared before the lookup, so an unknown album leaves the caller with an empty list, not old
  // contents.
  items.clear();
  RecursiveMutexLock lock(m_albumLock);
  AlbumPtr album = CachedAlbum(albumName);
  if (!album) return false;
  for (const auto& item : album->Items()) items.push_back(item->Clone());
  return true;
}

// An empty name counts the items of all cached albums; an unknown name gives 0.
int SharesDb::CountAlbumItems(const std::string& albumName) {
  RecursiveMutexLock lock(m_albumLock);
  if (!albumName.empty()) {
    AlbumPtr album = CachedAlbum(albumName);
    return album ? static_cast<int>(album->Items().size()) : 0;
  }
  int total = 0;
  for (const auto& [name, album] : m_albums) total += static_cast<int>(album->Items().size());
  return total;
}

bool SharesDb::GetAlbumInfo(const std::string& albumName, AlbumInfo& info) {
  if (!m_pDatabase) return false;
  RecursiveMutexLock lock(m_albumLock);
  AlbumPtr album = CachedAlbum(albumName);
  if (!album) return false;
  // Reset only once the album is found, so a failed call leaves the caller's info unchanged.
  info = AlbumInfo();
  info.name = albumName;
  info.caption = album->GetDescription();
  info.count = static_cast<int>(album->Items().size());
  info.added = album->GetModifiedTime();
  if (!album->Items().empty()) {
    info.thumbnailItem = album->Items().front()->GetName();
    info.thumbnailSize = album->Items().front()->GetThumbnailSize();
  }
  info.shared = HasAnyPermission(albumName, true);
  return true;
}

// Keeps the order of names and skips repeats and albums that are not cached: A, B, A with B
// uncached gives a single entry for A.
std::vector<AlbumInfo> SharesDb::AlbumInfos(const std::vector<std::string>& names, const std::string& requester,
                                            int mode) {
  std::vector<AlbumInfo> infos;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    AlbumInfo info;
    if (!seen.insert(name).second || !GetAlbumInfo(name, info)) continue;
    // For a named requester in mode 1, the time the album was shared with them replaces the
    // album's modified time.
    if (!requester.empty() && mode == 1) info.added = static_cast<std::uint32_t>(GetSharedSince(requester, name, true));
    infos.push_back(info);
  }
  return infos;
}

std::vector<AlbumInfo> SharesDb::GetAllAlbumNames() {
  std::vector<std::string> names;
  if (!m_pDatabase) return {};
  {
    // Released before AlbumInfos takes m_albumLock. Other methods take the album lock first and
    // the database lock second, so holding both here in the opposite order could deadlock.
    DbReadLock lock(*m_pDatabase);
    CollectColumn(lock.Connection(), "SELECT name FROM FromMeAlbums WHERE deleted=0 ORDER BY id;", {}, &names);
  }
  return AlbumInfos(names, std::string(), 0);
}

std::vector<AlbumInfo> SharesDb::GetAlbumNames(const std::string& requester, int mode) {
  if (!m_pDatabase) return {};
  if (requester.empty()) {
    Log("SHARES:: GetAlbumNames: no requester; a friend's album list always names one");
    return {};
  }
  std::vector<std::string> names;
  {
    DbReadLock lock(*m_pDatabase);
    // A failed query gives an empty list, the same as a requester who can see no album.
    if (!CollectColumn(lock.Connection(), BuildVisibilityQuery(mode != 0, true, false), {requester}, &names)) return {};
  }
  return AlbumInfos(names, requester, mode);
}

// The names must be a permutation of the album's items. Equal count, no repeats and every name
// found together prove that, and all three are checked before anything changes.
bool SharesDb::SetAlbumOrder(const std::string& albumName, const std::vector<std::string>& names) {
  if (!m_pDatabase) return false;
  RecursiveMutexLock lock(m_albumLock);
  AlbumPtr album = CachedAlbum(albumName);
  if (!album || names.size() != album->Items().size()) return false;
  if (std::set<std::string>(names.begin(), names.end()).size() != names.size()) {
    Log("SHARES:: SetAlbumOrder: a name is listed twice for the album " + albumName);
    return false;
  }
  std::vector<std::shared_ptr<MediaItem>> ordered;
  for (const std::string& name : names) {
    std::shared_ptr<MediaItem> item = album->FindItemByName(name);
    if (!item) return false;
    ordered.push_back(item);
  }
  // Every moved item's row in one transaction; memory changes only once it is stored.
  std::vector<std::shared_ptr<MediaItem>> moved;
  std::vector<BoundStatement> statements;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // Positions count from 0 and only changed ones are written. For a, b, c reordered to a, c, b,
    // the first is skipped and two rows are updated: c to 1 and b to 2.
    if (ordered[i]->GetPosition() == static_cast<int>(i)) continue;
    // The row statement reads its values from an item, so the new position goes into a copy and
    // the cached item stays as it was if the transaction fails.
    std::shared_ptr<MediaItem> copy = ordered[i]->Clone();
    copy->SetPosition(static_cast<int>(i));
    copy->SetModifiedTime(-1);
    statements.push_back(AlbumItemRowStatement(albumName, *copy, false));
    moved.push_back(ordered[i]);
  }
  if (!statements.empty()) {
    ScopedTransaction transaction(*m_pDatabase, "SHARES:: ");
    if (!RunBoundStatements(transaction.Connection(), statements) || !transaction.Commit()) return false;
  }
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (ordered[i]->GetPosition() == static_cast<int>(i)) continue;
    ordered[i]->SetPosition(static_cast<int>(i));
    ordered[i]->SetModifiedTime(-1);
  }
  // The list itself must follow the new positions before the summary is taken, because its first
  // item supplies the album's thumbnail.
  album->Items() = ordered;
  UpdateAlbumSummary(*album);
  return true;
}
