// Friends' album lists: read from the text a friend's client sends (or an
// earlier release kept in a file), stored per friend in BrowseAlbums.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "base/Logger.h"
#include "base/Text.h"
#include "peers/BrowseDb.h"
#include "peers/BrowseDbSchema.h"
#include "platform/NameRules.h"
#include "shares/ListedNumbers.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

// Turns album list text into AlbumInfo records and merges them into the BrowseAlbums table, one
// row per user and album name. A received list replaces what is stored for its user inside one
// transaction, while a restore from files only adds or updates rows and removes none. Both paths
// share the same parser and the same insert-or-update step, which works on a connection the caller
// has already opened for writing. Malformed text costs only the element or field concerned, but a
// failed write ends the whole operation.
constexpr const char* kAlbumFileSuffix = "_albums.xml";
// A friend's album list is a few lines per album; a larger file is no list.
constexpr std::uintmax_t kMaxAlbumFileBytes = 16 * 1024 * 1024;

// The value of name="..." inside the element, when both quotes are there.
std::optional<std::string> Attribute(std::string_view element, std::string_view name) {
  // The opening quote is part of the search text, so for fid="a1" the value starts five characters
  // after the match and runs up to the next quote.
  const std::string opening = std::string(name) + "=\"";
  const std::size_t start = element.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t valueStart = start + opening.size();
  const std::size_t end = element.find('"', valueStart);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(element.substr(valueStart, end - valueStart));
}

// A missing attribute and one that does not parse both give 0, so callers cannot tell them from a
// real 0.
std::int64_t Int64Or0(const std::optional<std::string>& text) {
  std::int64_t value = 0;
  return text && CharsToInt64(text->c_str(), value) ? value : 0;
}

// The count is unsigned 32-bit in the list; one that an int cannot hold reads as 0.
int CountOr0(const std::optional<std::string>& text) {
  // For example, 3000000000 fits the unsigned type but exceeds INT_MAX (2147483647), so it gives 0
  // instead of a negative count after the cast.
  std::uint32_t value = 0;
  if (!text || !StringToUInt(*text, value) || value > static_cast<std::uint32_t>(INT_MAX)) return 0;
  return static_cast<int>(value);
}

bool ReadSmallFile(const std::filesystem::path& path, std::string& content) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxAlbumFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(static_cast<std::size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(size));
  // Trimmed to the bytes really read, so a file that shrank after its size was taken leaves no
  // zero bytes at the end.
  content.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

std::vector<AlbumInfo> BrowseDb::ParseAlbumListXML(const std::string& text) {
  std::vector<AlbumInfo> albums;
  const std::string_view all(text);
  std::size_t position = 0;
  while (true) {
    const std::size_t start = all.find("<file", position);
    if (start == std::string_view::npos) break;
    const std::size_t end = all.find("/>", start);
    // An element that never ends holds no album, and nothing can follow it.
    if (end == std::string_view::npos) break;
    // Must move on before the name check below: its continue would otherwise find the same element
    // again and loop forever.
    position = end;
    const std::string_view element = all.substr(start, end - start);
    const std::optional<std::string> name = Attribute(element, "fid");
    if (!name || name->empty()) continue;
    AlbumInfo album;
    // Values are unescaped only after they are cut out, so an escaped quote inside a name cannot
    // end the value early.
    album.name = HtmlUnescape(*name);
    album.caption = HtmlUnescape(Attribute(element, "caption").value_or(""));
    album.count = CountOr0(Attribute(element, "num"));
    album.thumbnailItem = HtmlUnescape(Attribute(element, "imageid").value_or(""));
    album.thumbnailSize = listed::BoundSize(Int64Or0(Attribute(element, "th_size")));
    album.added = listed::BoundTime(Int64Or0(Attribute(element, "added")));
    albums.push_back(std::move(album));
  }
  return albums;
}

// Needs a connection opened for writing and neither locks nor commits, so callers can group many
// albums in one transaction. An existing row keeps its added time, because the feed selects albums
// by that column and a resent list must not make old albums look new.
bool BrowseDb::UpsertAlbumOn(sqlite3* db, const std::string& userId, const AlbumInfo& album) {
  if (!db || userId.empty() || album.name.empty()) return false;
  std::optional<std::int64_t> id;
  {
    SqlStatement select(db, "SELECT id FROM BrowseAlbums WHERE user=?1 AND name=?2 LIMIT 1;", {userId, album.name});
    if (select.Step() == SQLITE_ROW) id = select.Int64(0);
  }
  const std::int64_t count = album.count;
  // The insert leaves updated to the column's default, which must not be 0, or ReplaceAlbumsOfUser
  // would delete the albums it has just inserted.
  SqlStatement write =
      id ? SqlStatement(db, "UPDATE BrowseAlbums SET updated=1, caption=?2, num=?3, th_size=?4, th_id=?5 WHERE id=?1;",
                        {*id, album.caption, count, album.thumbnailSize, album.thumbnailItem})
         : SqlStatement(db,
                        "INSERT INTO BrowseAlbums (user, name, caption, num, th_size, th_id, added) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);",
                        {userId, album.name, album.caption, count, album.thumbnailSize, album.thumbnailItem,
                         album.added});
  if (write.Run()) return true;
  Log("BROWSE:: Could not store the album " + LogExcerpt(album.name) + " of " + userId);
  return false;
}

bool BrowseDb::UpsertAlbum(const std::string& userId, const AlbumInfo& album) {
  if (!m_pDatabase) return false;
  DbWriteLock lock(*m_pDatabase);
  return UpsertAlbumOn(lock.Connection(), userId, album);
}

bool BrowseDb::ReplaceAlbumsOfUser(const std::string& albumListXml, const std::string& userId) {
  if (!m_pDatabase || albumListXml.empty() || userId.empty()) return false;
  // One transaction however long the friend's list: a failure leaves the
  // list stored before as it was.
  ScopedTransaction transaction(*m_pDatabase, "BROWSE: ");
  sqlite3* db = transaction.Connection();
  // Marks every stored row as not yet seen. With A and B stored and a list of B and C, B is set
  // back to 1, C is inserted, and A stays 0 and is deleted below.
  bool ok = db && SqlStatement(db, "UPDATE BrowseAlbums SET updated=0 WHERE user=?1;", {userId}).Run();
  for (const AlbumInfo& album : ParseAlbumListXML(albumListXml)) {
    if (!ok) break;
    ok = UpsertAlbumOn(db, userId, album);
  }
  // The order matters: the delete runs only after every album was written, and the commit only
  // after the delete. Text without a usable album still gets here and empties the user's list.
  ok = ok && SqlStatement(db, "DELETE FROM BrowseAlbums WHERE user=?1 AND updated=0;", {userId}).Run() &&
       transaction.Commit();
  if (!ok) Log("BROWSE:: Could not replace the albums of " + userId + "; the list stored before stays");
  return ok;
}

std::vector<AlbumInfo> BrowseDb::GetAlbumsOfUser(const std::string& userId) {
  std::vector<AlbumInfo> albums;
  if (!m_pDatabase) return albums;
  DbReadLock lock(*m_pDatabase);
  // There is no ORDER BY, so callers must not rely on the order of the albums.
  SqlStatement select(lock.Connection(), "SELECT * FROM BrowseAlbums WHERE user=?1;", {userId});
  while (select.Step() == SQLITE_ROW) {
    albums.emplace_back();
    ReadAlbumRow(select, albums.back());
  }
  return albums;
}

// Runs on the caller's connection and leaves the commit to it. False means a missing connection or
// a failed write; unreadable or badly named files are logged and skipped, and having no server
// folder counts as success.
bool BrowseDb::RestoreAlbumsOn(sqlite3* db) {
  SettingsStore* settings = m_pDatabase ? m_pDatabase->GetTable<SettingsStore>() : nullptr;
  const std::string folder = settings ? settings->GetServerDir() : std::string();
  if (!db) return false;
  if (folder.empty()) return true;
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // Advanced with the error code: a read error ends the listing, it does not throw out of the upgrade.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    // The type check has its own error code, so one entry that cannot be examined does not end the
    // listing.
    if (name.ends_with(kAlbumFileSuffix) && it->is_regular_file(kind)) files.push_back(it->path());
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    Log("BROWSE: The server folder " + folder + " could not be listed whole: " + error.message());
  }
  // Directory order is unspecified; sorting makes each run process the files in the same order.
  std::sort(files.begin(), files.end());
  int restored = 0;
  for (const std::filesystem::path& path : files) {
    const std::string name = path.filename().string();
    // For example, anna_albums.xml gives the user id anna.
    const std::string userId = name.substr(0, name.find(kAlbumFileSuffix));
    if (!platform::IsUsableUserId(userId)) {
      Log("BROWSE: Skipping the album file " + path.string() + ": no user id in its name");
      continue;
    }
    std::string content;
    if (!ReadSmallFile(path, content)) {
      Log("BROWSE: Could not read the album file " + path.string());
      continue;
    }
    for (const AlbumInfo& album : ParseAlbumListXML(content)) {
      if (!UpsertAlbumOn(db, userId, album)) return false;
      // Counts albums written, so a name listed twice in a file counts twice though it fills one
      // row.
      ++restored;
    }
  }
  Log("BROWSE: Restored " + std::to_string(restored) + " albums of friends from " + folder);
  return true;
}

bool BrowseDb::RestoreAlbums() {
  if (!m_pDatabase) return false;
  ScopedTransaction transaction(*m_pDatabase, "BROWSE: ");
  // The commit is reached only when the restore succeeded, so a failed write keeps none of the
  // albums restored before it.
  return RestoreAlbumsOn(transaction.Connection()) && transaction.Commit();
}
