// One-time import of the albums that older versions kept as files of tagged
// lines in the albums folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbWriteLock.h"
#include "storage/SqlStatement.h"

namespace {

// The text between the first ">" and the first "</" of the line.
std::string ExtractTagText(const std::string& line) {
  const std::size_t open = line.find('>');
  const std::size_t close = line.find("</");
  if (open == std::string::npos || close == std::string::npos || close <= open) return std::string();
  return line.substr(open + 1, close - open - 1);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool SharesDb::ImportLegacyAlbums() {
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  const std::string folder = settings ? settings->GetAlbumsDir() : std::string();
  if (folder.empty()) return true;
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".xml" && entry.is_regular_file(error)) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());

  for (const std::string& path : files) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file) {
      Log("SHARES: Could not open the legacy album file " + path);
      continue;
    }
    std::string album;
    std::string image;
    char buffer[520];
    // A longer line arrives in pieces, each read as a line of its own.
    while (std::fgets(buffer, sizeof buffer, file.get())) {
      std::string line(buffer);
      TrimLineEnd(line);
      const std::string text = ExtractTagText(line);
      if (StartsWith(line, "<ALBUM_NAME>")) {
        album = text;
        if (!album.empty()) AddShare(album, true);
      } else if (StartsWith(line, "<ALBUM_PERMISSIONS>")) {
        if (text.empty() || album.empty()) continue;
        std::size_t start = 0;
        while (true) {
          const std::size_t comma = text.find(',', start);
          EnableAccessToShare(album, text.substr(start, comma - start), 0, true);
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      } else if (StartsWith(line, "<ALBUM_CAPTION>")) {
        const std::string caption = HtmlUnescape(text);
        if (caption.empty() || album.empty()) continue;
        DbWriteLock lock(*m_pDatabase);
        SqlStatement update(lock.Connection(), "UPDATE FromMeAlbums SET description=?1, modifiedTime=?2 WHERE name=?3;",
                            {caption, platform::GetEnv().UnixTime(), album});
        if (!update.Run()) return false;
      } else if (StartsWith(line, "<IMAGE>")) {
        image = text;
        if (image.empty() || album.empty()) continue;
        std::string itemName;
        if (!AddLegacyAlbumImage(album, image, itemName)) return false;
        image = itemName;
      } else if (StartsWith(line, "<CAPTION>")) {
        if (text.empty() || image.empty() || album.empty()) continue;
        DbWriteLock lock(*m_pDatabase);
        SqlStatement update(lock.Connection(),
                            "UPDATE " + AlbumTableName(album) + " SET caption=?1, modifiedTime=?2 WHERE name=?3;",
                            {text, platform::GetEnv().UnixTime(), image});
        if (!update.Run()) return false;
      }
    }
  }
  // The next full rescan loads the albums again and processes the imported rows.
  ClearAlbumCache();
  return true;
}

// Adds the file as an unprocessed item (no checksum, no thumbnail yet): the
// next album scan processes it. The item's name is the lower-cased file name,
// made unique in the album with leading "_". itemName stays empty when the
// file is gone or the album is not live.
bool SharesDb::AddLegacyAlbumImage(const std::string& album, const std::string& path, std::string& itemName) {
  itemName.clear();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Log("SHARES: Legacy album image not found: " + path);
    return true;
  }
  DbWriteLock lock(*m_pDatabase);
  sqlite3* db = lock.Connection();
  {
    SqlStatement live(db, "SELECT 1 FROM FromMeAlbums WHERE name=?1 AND deleted=0;", {album});
    if (live.Step() != SQLITE_ROW) return true;
  }
  const std::string table = AlbumTableName(album);
  std::string name = AsciiLower(std::filesystem::path(path).filename().string());
  while (true) {
    SqlStatement taken(db, "SELECT 1 FROM " + table + " WHERE name=?1;", {name});
    if (taken.Step() != SQLITE_ROW) break;
    name = "_" + name;
  }
  std::int64_t position = 0;
  {
    SqlStatement count(db, "SELECT COUNT(*) FROM " + table + " WHERE deleted=0;");
    if (count.Step() == SQLITE_ROW) position = count.Int64(0);
  }
  SqlStatement insert(db, "INSERT INTO " + table + " (path, name, size, position, updated) VALUES (?1, ?2, ?3, ?4, 0);",
                      {path, name, static_cast<std::int64_t>(st.st_size), position});
  if (!insert.Run()) return false;
  itemName = name;
  return true;
}
