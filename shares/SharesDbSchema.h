/*
 * Holds the SQL that creates the tables of shared folders and albums, the FromMes table that
 * numbers both in one id range, and the table of grants. Insert triggers give a new share (type 0)
 * or album (type 1) its FromMes row. SQLite resolves a trigger's body when it fires, so FromMes
 * must exist before the first insert.
 */
#pragma once
// Creation statements of the shares tables. None opens a transaction of its
// own, so they can run inside an upgrade's transaction.
namespace shares_schema {

inline constexpr const char* kFromMes =
    "CREATE TABLE IF NOT EXISTS FromMes (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, type INTEGER DEFAULT 0, "
    "ext_id INTEGER NOT NULL);"
    // Grants are found through the item's row: look-ups go from an item to its FromMes id.
    "CREATE INDEX IF NOT EXISTS IndexFromMesExtId ON FromMes (ext_id, type);";

// Marking a share with deleted=1 is an update and fires neither trigger, so its FromMes row stays
// until the share's row is really deleted.
inline constexpr const char* kFromMeShares =
    "CREATE TABLE IF NOT EXISTS FromMeShares (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "path TEXT UNIQUE ON CONFLICT REPLACE, modifiedTime INTEGER DEFAULT 0, folders INTEGER DEFAULT 0, "
    "files INTEGER DEFAULT 0, deleted INTEGER DEFAULT 0, size INTEGER DEFAULT 0);"
    "CREATE TRIGGER IF NOT EXISTS TriggerFromMeSharesInsert AFTER INSERT ON FromMeShares BEGIN "
    "INSERT INTO FromMes (type, ext_id) VALUES (0, NEW.id); END;"
    "CREATE TRIGGER IF NOT EXISTS TriggerFromMeSharesDelete AFTER DELETE ON FromMeShares BEGIN "
    "DELETE FROM FromMes WHERE ext_id=OLD.id AND type=0; END;";

inline constexpr const char* kFromMeAlbums =
    "CREATE TABLE IF NOT EXISTS FromMeAlbums (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "name TEXT UNIQUE ON CONFLICT REPLACE, modifiedTime INTEGER DEFAULT 0, number INTEGER DEFAULT 0, "
    "th_size INTEGER DEFAULT 0, th_name TEXT DEFAULT '', description TEXT DEFAULT \"\", deleted INTEGER DEFAULT 0);"
    "CREATE TRIGGER IF NOT EXISTS TriggerFromMeAlbumsInsert AFTER INSERT ON FromMeAlbums BEGIN "
    "INSERT INTO FromMes (type, ext_id) VALUES (1, NEW.id); END;"
    "CREATE TRIGGER IF NOT EXISTS TriggerFromMeAlbumsDelete AFTER DELETE ON FromMeAlbums BEGIN "
    "DELETE FROM FromMes WHERE ext_id=OLD.id AND type=1; END;";

// Granting the same permission twice is no error: the second insert is dropped and the first row
// keeps its dateAdded.
inline constexpr const char* kFromMePermissions =
    "CREATE TABLE IF NOT EXISTS FromMePermissions (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, fromMe INTEGER, "
    "groupPermission TEXT, permissionType INTEGER DEFAULT 0, dateAdded INTEGER DEFAULT 1, "
    "UNIQUE (fromMe, groupPermission, permissionType) ON CONFLICT IGNORE);";

}  // namespace shares_schema
