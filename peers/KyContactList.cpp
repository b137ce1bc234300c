// Lifecycle of the contact list: tables, upgrade, close.
#include "peers/KyContactList.h"

#include <ctime>

#include "base/Logger.h"
#include "base/Text.h"
#include "peers/ContactListSchema.h"
#include "platform/Env.h"
#include "settings/SettingsStore.h"
#include "settings/UserSettingsKeys.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/SchemaUpgrade.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

constexpr const char* kContactColumns =
    "id, userid, nick, status, version, data_port, http_port, ip, open, last_browse, uuid, valid_browse, im, "
    "last_update, indexing, profile_change, image, full_version";

bool AddContactsColumn(sqlite3* db, const std::string& definition, const std::string& column) {
  return AddColumn(db, "Contacts", definition, column);  // a rebuilt table has it already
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

KyContactList::KyContactList(std::shared_ptr<ContactAddresses> addresses) : m_addresses(std::move(addresses)) {}

KyContactList::~KyContactList() = default;

std::int64_t KyContactList::Now() const { return platform::GetEnv().UnixTime(); }

bool KyContactList::RunCreationScripts(sqlite3* db) {
  const std::string contacts = std::string(contact_schema::kContactsTable) + contact_schema::kContactsPlaceholder +
                               contact_schema::kContactsTriggers;
  bool ok = true;
  for (const std::string& script :
       {contacts, std::string(contact_schema::kGroups), std::string(contact_schema::kMessages),
        std::string(contact_schema::kAwaitRejectInvite), std::string(contact_schema::kNotifications)}) {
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
  SettingsStore* settings = m_pDatabase->GetTable<SettingsStore>();
  if (!settings) {
    Log("CONTACT_LIST: No settings store to keep the version in");
    return false;
  }
  if (fresh) {
    if (!settings->SetContactListVersion()) return false;
    ImportHistory();
  }

  SchemaUpgrade upgrade;
  upgrade.logPrefix = "CONTACT_LIST: ";
  upgrade.name = "Contact List DB";
  upgrade.versionKey = UserSettingsKeys::kContactListVersion;
  upgrade.currentVersion = kSchemaVersion;
  upgrade.steps = {
      {0, 2, "Rebuilding Contacts table",
       [this](sqlite3* db) {
         return SQLite3Exec(db, "DROP TABLE IF EXISTS Contacts;") == SQLITE_OK && RunCreationScripts(db);
       }},
      {0, 3, "Version 3->4 changes: Adding profile_change to Contacts",
       [](sqlite3* db) { return AddContactsColumn(db, "profile_change INTEGER DEFAULT -1", "profile_change"); }},
      {0, 4, "Version 4->5 changes: Adding image to Contacts",
       [](sqlite3* db) { return AddContactsColumn(db, "image TEXT DEFAULT ''", "image"); }},
      {0, 5, "Version 5->6 changes: Adding full_version to Contacts",
       [](sqlite3* db) { return AddContactsColumn(db, "full_version TEXT DEFAULT ''", "full_version"); }},
      {0, 7, "Version 7->8 changes: Fixing profile_change default value", RebuildContacts},
  };
  // Triggers that the older layout could not take are made now.
  upgrade.finish = [this](sqlite3* db) { return RunCreationScripts(db); };
  m_bOpened = RunSchemaUpgrade(*m_pDatabase, *settings, upgrade) != SchemaUpgradeResult::kFailed;
  if (m_bOpened) PublishAddresses();
  return m_bOpened;
}

void KyContactList::ResetTransientState() {
  if (!m_pDatabase) return;
  if (m_addresses) m_addresses->Clear();
  AbandonReload();
  // A file whose upgrade failed is left exactly as it was.
  if (!m_bOpened.exchange(false)) return;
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
