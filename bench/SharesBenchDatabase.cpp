/*
 * Builds a database with contacts, shares and grants through the table classes, then fills the
 * shares with file rows by plain SQL over a second connection. The shares have to be added first,
 * because the rows go into a table per share. Share folders are created on disk, but the files
 * exist only as rows; the caller gets their paths back.
 */
#include "bench/SharesBenchDatabase.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "peers/KyContactList.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"

namespace bench {
namespace {

// Returns false so that a caller can report and fail in one statement.
bool Fail(const std::string& what) {
  std::fprintf(stderr, "shares bench database: %s\n", what.c_str());
  return false;
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) Fail(sql.substr(0, 80) + ": " + (error ? error : ""));
  // SQLite allocates the message, so SQLite must free it; on success it is null and this does
  // nothing.
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

// The files of every share, written through a connection of its own.
bool FillShares(const std::string& dbPath, const std::vector<std::string>& shares, int files,
                std::vector<SharedFileRow>& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return Fail("the database file does not open");
  }
  // One transaction spans all shares; otherwise each insert would commit by itself, which is far
  // slower. After a failure there is no COMMIT, and closing the connection rolls everything back.
  bool ok = Exec(db, "BEGIN;");
  // The remainder is dropped, and fewer files than kShares gives no rows.
  const int perShare = files / kShares;
  for (std::size_t s = 0; ok && s < shares.size(); ++s) {
    const std::string own = std::filesystem::path(shares[s]).filename().string();
    sqlite3_stmt* insert = nullptr;
    // The table name differs per share and cannot be a bound parameter, so each share prepares its
    // own statement.
    ok = sqlite3_prepare_v2(db,
                            ("INSERT INTO " + SharesDb::ShareTableName(shares[s]) +
                             " (path, name, parent, type, size, checksum, tag, dateAdded) VALUES (?1, ?2, ?3, ?4, 1, "
                             "'0123456789abcdef0123456789abcdef', '', 1)")
                                .c_str(),
                            -1, &insert, nullptr) == SQLITE_OK;
    sqlite3_int64 folderId = 0;
    for (int f = 0; ok && f < perShare; ++f) {
      char folder[32];
      char file[32];
      // If kFilesPerFolder were 100, file 250 would land in dir002 as file00250.dat.
      std::snprintf(folder, sizeof folder, "dir%03d", f / kFilesPerFolder);
      std::snprintf(file, sizeof file, "file%05d.dat", f);
      const bool newFolder = f % kFilesPerFolder == 0;
      // Row 0 is the folder, row 1 the file. The folder's row is written only with its first file,
      // and before it, because the files store its row id as their parent.
      for (int row = newFolder ? 0 : 1; ok && row < 2; ++row) {
        const std::string name = row == 0 ? folder : file;
        // Stored paths start with the share's own folder name and use backslashes, as in
        // share0\dir000\file00000.dat; the disk path returned in rows uses forward slashes.
        const std::string path = own + "\\" + folder + (row == 0 ? "" : std::string("\\") + file);
        sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, row == 0 ? 0 : folderId);
        sqlite3_bind_int(insert, 4, row == 0 ? 1 : 0);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // A stepped statement must be reset before new values can be bound for the next row.
        sqlite3_reset(insert);
        if (row == 0) folderId = sqlite3_last_insert_rowid(db);
      }
      rows.push_back({shares[s], own + "\\" + folder + "\\" + file, shares[s] + "/" + folder + "/" + file});
    }
    sqlite3_finalize(insert);
  }
  ok = ok && Exec(db, "COMMIT;");
  sqlite3_close(db);
  return ok || Fail("the files' rows are not stored");
}

}  // namespace

bool OpenSharesBenchDatabase(Database& database, FakeEnv& env, const std::string& root, int files,
                             std::vector<std::string>& sharePaths, std::vector<SharedFileRow>& rows) {
  const std::string config = root + "/config";
  std::filesystem::create_directories(config);
  env.SetFolder(platform::Folder::Config, config);
  env.SetFolder(platform::Folder::Documents, "");
  database.InstallTable(std::make_unique<SettingsStore>());
  database.InstallTable(std::make_unique<SharesDb>());
  database.InstallTable(std::make_unique<KyContactList>());
  if (!database.Init(config, "alice")) return Fail("the database does not open");
  SharesDb& shares = *database.GetTable<SharesDb>();
  KyContactList& contacts = *database.GetTable<KyContactList>();

  // bob is in Friends; others fill the groups.
  for (int c = 0; c < 50; ++c) {
    ContactInfo info;
    info.userid = c == 0 ? "bob" : "user" + std::to_string(c);
    info.nick = info.userid;
    info.status = KyContactList::kOnline;
    // bob (0) goes to Friends, user1 to Work, user2 to Contacts, user3 to Friends again: 17, 17
    // and 16 contacts.
    info.groups = {c % 3 == 0 ? "Friends" : (c % 3 == 1 ? "Work" : "Contacts")};
    if (!contacts.UpdateContact(info)) return Fail("a contact is not stored");
  }
  // Every kind of grant that reaches bob.
  const std::vector<std::pair<std::string, int>> grants = {
      {"Friends", 0}, {"Friends", 0}, {"Friends", 0}, {"bob", 1}, {"bob", 1},
      {SharesDb::kAllGroups, 0}, {SharesDb::kPublicShare, 0}, {"Friends", 0}, {"Friends", 0}, {"Friends", 0}};
  // The share number indexes the ten grants above, so kShares must not exceed ten.
  for (int s = 0; s < kShares; ++s) {
    const std::string path = root + "/files/share" + std::to_string(s);
    std::filesystem::create_directories(path);
    // Paths are appended and the whole list is passed to FillShares, so it has to come in empty.
    sharePaths.push_back(path);
    if (!shares.AddShare(path, false)) return Fail("a share is not added");
    if (!shares.EnableAccessToShare(path, grants[s].first, grants[s].second, false)) return Fail("a grant is refused");
    // Shares from number 7 on carry two grants, to Friends and to Work; bob is only in the first.
    if (s >= 7 && !shares.EnableAccessToShare(path, "Work", 0, false)) return Fail("a second grant is refused");
  }
  return FillShares(database.GetPath(), sharePaths, files, rows);
}

}  // namespace bench
