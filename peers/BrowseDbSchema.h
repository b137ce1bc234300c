#pragma once
// Creation statements of the browse tables. None opens a transaction of its
// own, so they can run inside an upgrade's transaction.
namespace browse_schema {

inline constexpr const char* kBrowseDataTable =
    "CREATE TABLE IF NOT EXISTS BrowseData (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, nick TEXT, path TEXT, "
    "name TEXT, status INTEGER DEFAULT 0, viewed INTEGER DEFAULT 0, type INTEGER DEFAULT 0, hash TEXT, "
    "dateMod INTEGER DEFAULT 0, files INTEGER DEFAULT 0, folders INTEGER DEFAULT 0, size INTEGER DEFAULT 0, "
    "parent INTEGER DEFAULT 0, dateAdd INTEGER DEFAULT 0, subscribeLevel INTEGER DEFAULT 0, "
    "UNIQUE (nick, path) ON CONFLICT REPLACE);";

// One statement each: an older table may lack a column that an index names
// until the upgrade adds it.
inline constexpr const char* kBrowseDataIndexes[] = {
    "CREATE INDEX IF NOT EXISTS IndexBrowseDataParent ON BrowseData (parent);",
    "CREATE INDEX IF NOT EXISTS IndexBrowseDataParentName ON BrowseData (parent, name);",
    "CREATE INDEX IF NOT EXISTS IndexBrowseDataParentTypeStatus ON BrowseData (parent, type, status);",
    "CREATE INDEX IF NOT EXISTS IndexBrowseDataHashSize ON BrowseData (hash, size);",
    "CREATE INDEX IF NOT EXISTS IndexBrowseDataDateAdd ON BrowseData (dateAdd);",
    "CREATE INDEX IF NOT EXISTS IndexBrowseSubscribeLevel ON BrowseData (subscribeLevel);",
    "CREATE INDEX IF NOT EXISTS IndexBrowseDataNick ON BrowseData (nick);",
};

// Made anew at every open, so a file written with older triggers gets these.
// A folder's delete takes its whole subtree: its children by parent, and
// every row of the friend whose path lies below it ("\" is followed by "]"
// in byte order, so the range holds exactly the paths below the folder).
// Triggers do not fire themselves, so the range does the deeper levels.
// A row replaced through the (nick, path) constraint would be removed
// without firing the delete trigger; deleting it first fires it.
inline constexpr const char* kBrowseDataTriggers =
    "DROP TRIGGER IF EXISTS TriggerBrowseDataSetSubscribe;"
    "CREATE TRIGGER TriggerBrowseDataSetSubscribe AFTER INSERT ON BrowseData WHEN NEW.type=1 BEGIN "
    "UPDATE BrowseData SET subscribeLevel=(SELECT subscribeLevel FROM BrowseData WHERE id=NEW.parent) "
    "WHERE id=NEW.id; END;"
    "DROP TRIGGER IF EXISTS TriggerBrowseDataUpdateViewed;"
    "CREATE TRIGGER TriggerBrowseDataUpdateViewed AFTER UPDATE OF viewed ON BrowseData "
    "WHEN NEW.type=0 AND OLD.viewed=0 AND NEW.viewed=1 AND NEW.status=0 BEGIN "
    "UPDATE BrowseData SET status=1 WHERE id=NEW.id; END;"
    "DROP TRIGGER IF EXISTS TriggerBrowseDataDeleteFolder;"
    "CREATE TRIGGER TriggerBrowseDataDeleteFolder AFTER DELETE ON BrowseData WHEN OLD.type=1 BEGIN "
    "DELETE FROM BrowseData WHERE parent=OLD.id OR (nick=OLD.nick AND (OLD.path='' OR "
    "(path>=OLD.path||'\\' AND path<OLD.path||']'))); END;"
    "DROP TRIGGER IF EXISTS TriggerBrowseDataReplace;"
    "CREATE TRIGGER TriggerBrowseDataReplace BEFORE INSERT ON BrowseData BEGIN "
    "DELETE FROM BrowseData WHERE nick=NEW.nick AND path=NEW.path; END;";

inline constexpr const char* kBrowseAlbums =
    "CREATE TABLE IF NOT EXISTS BrowseAlbums (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, user TEXT, name TEXT, "
    "caption TEXT, num INTEGER DEFAULT 0, th_size INTEGER DEFAULT 0, th_id TEXT, added INTEGER DEFAULT 0, "
    "updated INTEGER DEFAULT 1, UNIQUE (user, name) ON CONFLICT REPLACE);";

inline constexpr const char* kToMeFileHashes = "ToMeFileHashes";

}  // namespace browse_schema
