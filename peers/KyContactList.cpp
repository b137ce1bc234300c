// Lifecycle of the contact list: tables, upgrade, shared look-ups, close.
#include "peers/KyContactList.h"

#include <ctime>

#include "base/Logger.h"
#include "base/Text.h"
#include "peers/ContactListSchema.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

constexpr const char* kStatementTexts[] = {
    "SELECT * FROM Contacts WHERE userid=?1",
    "SELECT * FROM Contacts WHERE userid=?1",
    "SELECT * FROM Groups WHERE groupid=?1 AND userid=?2",
    ("SELECT groupid, userid, nick, status, im, version, full_version, uuid, profile_change, image FROM Groups JOIN "
     "Contacts USING (userid) ORDER BY LOWER(groupid), LOWER(nick);"),
    "SELECT * FROM Contacts WHERE status=?1",
    "SELECT * FROM Groups WHERE userid=?1",
    "SELECT * FROM Groups JOIN Contacts USING(userid) WHERE Groups.userid=?1",
    "SELECT * FROM Contacts WHERE nick=?1",
    "SELECT * FROM AwaitRejectInvite WHERE awaiting=1;",
    "SELECT * FROM AwaitRejectInvite WHERE rejected=1;",
};

constexpr const char* kContactColumns =
    "id, userid, nick, status, version, data_port, http_port, ip, open, last_browse, uuid, valid_browse, im, "
    "last_update, indexing, profile_change, image, full_version";

bool HasColumn(sqlite3* db, const std::string& table, const std::string& column) {
  SqlStatement info(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name=?2;", {table, column});
  return info.Step() == SQLITE_ROW;
}

bool AddColumn(sqlite3* db, const std::string& definition, const std::string& column) {
  if (HasColumn(db, "Contacts", column)) return true;  // a rebuilt table has it already
  return SQLite3Exec(db, "ALTER TABLE Contacts ADD " + definition + ";") == SQLITE_OK;
}

// Brings Contacts to the current definition keeping every row. No RENAME:
// renaming a table makes SQLite rewrite the triggers of Groups and Messages
// to follow it, and they would then name a table that is dropped.
bool RebuildContacts(sqlite3* db) {
  const std::string columns = kContactColumns;
  std::string script =
      "DROP TABLE IF EXISTS temp._Contacts;"
      "CREATE TEMP TABLE _Contacts AS SELECT * FROM Contacts;"
      "DROP TABLE Contacts;";
  script += contact_schema::kContactsTable;
  // Triggers come after the copy, so copying raises no notifications.
  script += "INSERT INTO Contacts (" + columns + ") SELECT " + columns + " FROM temp._Contacts;";
  script += "DROP TABLE temp._Contacts;";
  script += contact_schema::kContactsPlaceholder;
  script += contact_schema::kContactsTriggers;
  return SQLite3Exec(db, script) == SQLITE_OK;
}

}  // namespace

KyContactList::KyContactList() = default;

KyContactList::~KyContactList() { FinalizeStatements(); }

void KyContactList::SetClockForTests(Clock clock) {
  std::lock_guard<std::mutex> guard(m_clockMutex);
  m_clock = std::move(clock);
}

std::int64_t KyContactList::Now() const {
  std::lock_guard<std::mutex> guard(m_clockMutex);
  return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

bool KyContactList::RunCreationScripts(sqlite3* db) {
  const std::string contacts = std::string(contact_schema::kContactsTable) + contact_schema::kContactsPlaceholder +
                               contact_schema::kContactsTriggers;
  bool ok = true;
  for (const std::string& script : {contacts, std::string(contact_schema::kGroups), std::string(contact_schema::kMessages),
                                    std::string(contact_schema::kAwaitRejectInvite),
                                    std::string(contact_schema::kNotifications)}) {
    if (SQLite3Exec(db, script) != SQLITE_OK) ok = false;
  }
  return ok;
}

bool KyContactList::CreateTables(Database& database) {
  m_pDatabase = &database;
  ScopedTransaction transaction(database, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  // Triggers may name columns that an older Contacts table does not have
  // yet; the upgrade that follows makes them.
  RunCreationScripts(db);
  for (const char* table : {"Contacts", "Groups", "Messages", "AwaitRejectInvite", "Notifications"}) {
    SqlStatement select(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1;", {std::string(table)});
    if (select.Step() != SQLITE_ROW) return false;
  }
  return transaction.Commit();
}

bool KyContactList::Open(bool fresh) {
  if (!m_pDatabase) return false;
  SettingsStore& settings = m_pDatabase->GetSettings();
  if (fresh) {
    settings.SetContactListVersion();
    ImportHistory();
  }
  const int version = settings.GetContactListVersion();
  if (version < kSchemaVersion && !RunUpgrade(version)) return false;
  m_bOpened = PrepareStatements();
  return m_bOpened;
}

bool KyContactList::RunUpgrade(int version) {
  Log("CONTACT_LIST: Incorrect Contact List DB version detected: " + IntToStdString(version));
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  bool ok = true;
  if (version < 0) {
    Log("CONTACT_LIST: Unknown Contact List DB version: " + IntToStdString(version));
  } else {
    if (version <= 2) {
      Log("CONTACT_LIST: Rebuilding Contacts table");
      ok = SQLite3Exec(db, "DROP TABLE IF EXISTS Contacts;") == SQLITE_OK && RunCreationScripts(db);
    }
    if (ok && version <= 3) {
      Log("CONTACT_LIST: Version 3->4 changes: Adding profile_change to Contacts");
      ok = AddColumn(db, "profile_change INTEGER DEFAULT -1", "profile_change");
    }
    if (ok && version <= 4) {
      Log("CONTACT_LIST: Version 4->5 changes: Adding image to Contacts");
      ok = AddColumn(db, "image TEXT DEFAULT ''", "image");
    }
    if (ok && version <= 5) {
      Log("CONTACT_LIST: Version 5->6 changes: Adding full_version to Contacts");
      ok = AddColumn(db, "full_version TEXT DEFAULT ''", "full_version");
    }
    if (ok && version <= 7) {
      Log("CONTACT_LIST: Version 7->8 changes: Fixing profile_change default value");
      ok = RebuildContacts(db);
    }
  }
  // Triggers that the older layout could not take are made now.
  ok = ok && RunCreationScripts(db);
  if (ok) {
    // Written on this thread's connection: it commits or rolls back with the steps.
    m_pDatabase->GetSettings().SetContactListVersion();
    SqlStatement check(db, "SELECT int_value FROM UserSettings WHERE key='contactlist_v';");
    ok = check.Step() == SQLITE_ROW && check.Int64(0) == kSchemaVersion;
  }
  if (!ok || !transaction.Commit()) {
    Log("CONTACT_LIST: Upgrade failed and was rolled back; the version stays " + IntToStdString(version));
    return false;
  }
  Log("CONTACT_LIST: Finished upgrading to version " + IntToStdString(kSchemaVersion));
  return true;
}

bool KyContactList::PrepareStatements() {
  FinalizeStatements();
  bool ok;
  {
    ScopedDbLock lock(*m_pDatabase, true);
    sqlite3* db = m_pDatabase->GetStatementConnection();
    ok = db != nullptr;
    for (int i = 0; ok && i < kStatementCount; ++i) {
      std::lock_guard<std::mutex> guard(m_statementMutexes[i]);
      ok = SQLite3Prepare(db, kStatementTexts[i], &m_statements[i]) == SQLITE_OK;
    }
  }
  if (!ok) {
    Log("CONTACT_LIST: Preparing the contact look-ups failed");
    FinalizeStatements();
  }
  return ok;
}

void KyContactList::FinalizeStatements() {
  for (int i = 0; i < kStatementCount; ++i) {
    std::lock_guard<std::mutex> guard(m_statementMutexes[i]);
    if (m_statements[i]) sqlite3_finalize(m_statements[i]);
    m_statements[i] = nullptr;
  }
}

void KyContactList::ResetTransientState() {
  if (!m_pDatabase) return;
  AbandonReload();
  // A file whose upgrade failed is left exactly as it was.
  if (m_bOpened.exchange(false)) {
    ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
    const bool ok =
        SQLite3Exec(transaction.Connection(),
                    "DELETE FROM Groups WHERE userid='' AND groupid IN (SELECT groupid FROM Groups WHERE userid!='');"
                    "UPDATE Contacts SET status=1 WHERE status!=0;"
                    "UPDATE Contacts SET data_port=-1, http_port=-1, open=-1, ip='';"
                    "DELETE FROM Messages WHERE type IN (4, 5);"
                    "UPDATE AwaitRejectInvite SET awaiting=0 WHERE awaiting=1;") == SQLITE_OK;
    if (!ok || !transaction.Commit()) Log("CONTACT_LIST: Resetting the signed-in state failed");
  }
  // Exclusive: no thread is between binding and resetting a shared statement.
  ScopedDbLock lock(*m_pDatabase, false);
  FinalizeStatements();
}
