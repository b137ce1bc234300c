/*
 * Defines the contact-list tables and the triggers that carry a change in one table over to
 * another, so code that writes a status, uuid, membership or message need not update the dependent
 * columns itself. KyContactList runs these scripts again on files that already have the tables, so
 * each must stay repeatable.
 */
#pragma once
// Creation statements of the contact-list tables. None opens a transaction of
// its own: KyContactList runs each inside one, and the upgrade inside its own.
namespace contact_schema {

// The column order matches KyContactList::Column counted from 0 (status 3, full_version 17), so a
// new column belongs at the end. An INSERT whose userid or nick is taken is dropped without an
// error. That comparison is case-sensitive: "Anna" and "anna" both fit.
inline constexpr const char* kContactsTable =
    "CREATE TABLE IF NOT EXISTS Contacts (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "userid TEXT NOT NULL UNIQUE ON CONFLICT IGNORE, nick TEXT NOT NULL UNIQUE ON CONFLICT IGNORE, "
    "status INTEGER DEFAULT 0, version TEXT DEFAULT '', data_port INTEGER DEFAULT -1, http_port INTEGER DEFAULT -1, "
    "ip TEXT DEFAULT '', open INTEGER DEFAULT -1, last_browse INTEGER DEFAULT -1, uuid TEXT DEFAULT '', "
    "valid_browse INTEGER DEFAULT -1, im INTEGER DEFAULT 0, last_update INTEGER DEFAULT -1, "
    "indexing INTEGER DEFAULT 0, profile_change INTEGER DEFAULT -1, image TEXT DEFAULT '', "
    "full_version TEXT DEFAULT '');";

// On a repeated run the unique columns make this a no-op. Its uuid defaults to '', so
// TriggerContactsInsert queues no notification for it.
inline constexpr const char* kContactsPlaceholder = "INSERT OR IGNORE INTO Contacts (userid, nick) VALUES ('', '');";

// A status going from 0 to 2 resets valid_browse, while 1 to 2 does not. The uuid test uses IS NOT
// because != against a NULL old uuid would give NULL and the trigger would not fire.
inline constexpr const char* kContactsTriggers =
    "CREATE TRIGGER IF NOT EXISTS TriggerContactsUpdateStatus AFTER UPDATE OF status ON Contacts "
    "WHEN OLD.status=0 AND NEW.status!=0 BEGIN "
    "UPDATE Contacts SET valid_browse=-1 WHERE id=NEW.id; END;"
    "CREATE TRIGGER IF NOT EXISTS TriggerContactsUpdateUUID BEFORE UPDATE OF uuid ON Contacts "
    "WHEN NEW.uuid!='' AND NEW.uuid IS NOT OLD.uuid BEGIN "
    "UPDATE Contacts SET last_browse=-1 WHERE id=OLD.id; "
    "INSERT INTO Notifications (userid, uuid, notify_share) VALUES (NEW.userid, NEW.uuid, 1); END;"
    "CREATE TRIGGER IF NOT EXISTS TriggerContactsUpdateStatus2 AFTER UPDATE OF status ON Contacts "
    "WHEN OLD.status!=0 AND NEW.status=0 BEGIN "
    "UPDATE AwaitRejectInvite SET update_aw_time=1, inv_time=0 WHERE userid=NEW.userid; END;"
    "CREATE TRIGGER IF NOT EXISTS TriggerContactsInsert AFTER INSERT ON Contacts "
    "WHEN NEW.uuid IS NOT NULL AND NEW.uuid!='' BEGIN "
    "INSERT INTO Notifications (userid, uuid, notify_share) VALUES (NEW.userid, NEW.uuid, 1); END;";

// A row with userid '' stands for the group itself. REPLACE lets the plain INSERTs run again, and
// re-adding a member puts deleted back to 0. If renaming takes the last 'Work' row away, the
// trigger inserts ('Work', '') again.
inline constexpr const char* kGroups =
    "CREATE TABLE IF NOT EXISTS Groups (groupid TEXT NOT NULL, userid TEXT, deleted INTEGER DEFAULT 0, "
    "PRIMARY KEY (groupid, userid) ON CONFLICT REPLACE);"
    "INSERT INTO Groups (groupid, userid) VALUES ('Contacts', '');"
    "INSERT INTO Groups (groupid, userid) VALUES ('Work', '');"
    "INSERT INTO Groups (groupid, userid) VALUES ('Friends', '');"
    "CREATE TRIGGER IF NOT EXISTS TriggerGroupsUpdateDefaultGroups AFTER UPDATE OF groupid ON Groups "
    "WHEN OLD.groupid IN ('Contacts', 'Friends', 'Work') "
    "AND NOT EXISTS (SELECT 1 FROM Groups WHERE groupid=OLD.groupid) BEGIN "
    "INSERT INTO Groups (groupid, userid) VALUES (OLD.groupid, ''); END;"
    "CREATE TRIGGER IF NOT EXISTS TriggerGroupsDeleteDeleted AFTER DELETE ON Groups WHEN OLD.userid!='' BEGIN "
    "UPDATE Contacts SET valid_browse=-1 WHERE userid=OLD.userid; END;"
    "CREATE TRIGGER IF NOT EXISTS TriggerGroupsInsert AFTER INSERT ON Groups WHEN NEW.userid!='' BEGIN "
    "UPDATE Contacts SET valid_browse=-1 WHERE userid=NEW.userid; END;";

// Contacts.im counts messages of type 1: inserting one adds 1, and changing its type takes 1 off,
// never going below 0.
inline constexpr const char* kMessages =
    "CREATE TABLE IF NOT EXISTS Messages (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "userid TEXT NOT NULL ON CONFLICT IGNORE, type INTEGER NOT NULL ON CONFLICT IGNORE, "
    "date INTEGER NOT NULL ON CONFLICT IGNORE, message TEXT);"
    "CREATE TRIGGER IF NOT EXISTS TriggerMessagesInsertNew AFTER INSERT ON Messages WHEN NEW.type=1 BEGIN "
    "UPDATE Contacts SET im=im+1 WHERE userid=NEW.userid; END;"
    "CREATE TRIGGER IF NOT EXISTS TriggerMessagesUpdateNew AFTER UPDATE OF type ON Messages "
    "WHEN OLD.type=1 AND NEW.type!=1 BEGIN "
    "UPDATE Contacts SET im=CASE WHEN im>1 THEN im-1 ELSE 0 END WHERE userid=NEW.userid; END;";

// userid has no unique constraint, so a second INSERT for a user adds a second row.
inline constexpr const char* kAwaitRejectInvite =
    "CREATE TABLE IF NOT EXISTS AwaitRejectInvite (userid TEXT, awaiting INTEGER DEFAULT 0, "
    "rejected INTEGER DEFAULT 0, aw_time INTEGER DEFAULT 0, rej_time INTEGER DEFAULT 0, inv_time INTEGER DEFAULT 0, "
    "update_aw_time INTEGER DEFAULT 1);";

// The first row of a uuid stays: a later INSERT, such as a trigger's, is ignored and leaves its
// notify_share unchanged.
inline constexpr const char* kNotifications =
    "CREATE TABLE IF NOT EXISTS Notifications (userid TEXT, uuid TEXT UNIQUE ON CONFLICT IGNORE, "
    "notify_share INTEGER DEFAULT 0, last_share INTEGER DEFAULT 0);";

}  // namespace contact_schema
