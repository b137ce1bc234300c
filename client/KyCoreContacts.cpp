// The contact list that every sign-in asks for: the service's "contact_list"
// replaces the stored one as a whole (one batch, applied when the list ends).
#include "base/Logger.h"
#include "client/KyCore.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "protocol/ClientMessages.h"
#include "storage/Database.h"

namespace {

KyContactList* Contacts(Database* database) {
  return database && database->IsInitialized() ? database->GetTable<KyContactList>() : nullptr;
}

}  // namespace

void KyCore::BeginContactListReload() {
  KyContactList* contacts = Contacts(m_pDatabase.get());
  if (!contacts) {
    Log("CONTACT_LIST: a contact list arrived while no database is open; not stored");
    return;
  }
  contacts->MarkAllMembershipsDeleted(true);
}

void KyCore::CheckNickname(const ContactInfo& contact) {
  KyContactList* contacts = Contacts(m_pDatabase.get());
  if (!contacts) return;
  ContactInfo record = contact;
  const std::string serviceNick = record.nick;
  if (!contacts->UpdateContact(record)) {
    Log("CONTACT_LIST: the contact " + record.userid + " could not be stored");
    return;
  }
  // The store gives a nick that is taken or cannot name a folder another form.
  if (!serviceNick.empty() && record.nick != serviceNick) {
    Log("WARNING! Nickname: " + serviceNick + " returned from server is illegal! Renaming to " + record.nick);
    SendContactRename(this, record.userid, record.nick);
  }
}

void KyCore::OnContactListReceived() {
  KyContactList* contacts = Contacts(m_pDatabase.get());
  if (!contacts) return;
  contacts->PurgeDeletedGroups();
  ++m_nContactListsReceived;
  Log("CONTACT_LIST: contact list received");
}
