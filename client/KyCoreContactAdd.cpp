// Adding a contact: the page's thread asks the service and waits for its
// verdict, which arrives on the "protocol" thread (ContactAddWaiters).
#include <vector>

#include "base/Logger.h"
#include "base/Text.h"
#include "client/KyCore.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "protocol/ClientMessages.h"

bool KyCore::ContactAddResponseWait(const std::string& userId, const std::string& nickname) {
  if (userId.empty() || !GetContactList()) return false;
  // The id itself, in any letter case, is no name the user chose: it is made fit for a folder where it must be.
  if (!nickname.empty() && !EqualsIgnoringAsciiCase(nickname, userId)) {
    if (const auto problem = FriendNameProblem(userId, nickname); problem != platform::FriendNameProblem::kNone) {
      Log("CONTACT_LIST: the name " + LogExcerpt(nickname) + " for " + userId + " is refused (" +
          platform::FriendNameProblemWord(problem) + "); no invitation is sent");
      return false;
    }
  }
  const std::string name = nickname.empty() ? userId : nickname;
  const ContactAddWaiters::AddId add = m_contactAdds.Begin(userId);
  SendContactAdd(this, userId, name);
  const int verdict = m_contactAdds.Wait(add, m_services.contactAddWait);
  Log("ContactAddResponseWait for " + userId + " status = " + std::to_string(verdict));
  if (verdict != 1) return false;

  ContactInfo record;
  record.userid = userId;
  record.nick = name;
  record.status = KyContactList::kWaiting;
  record.groups.push_back("Contacts");
  CheckNickname(record);
  if (KyContactList* contacts = GetContactList()) contacts->SetInvitationState(2, userId);
  RememberInvitation(userId);
  return true;
}

bool KyCore::IsFriend(const std::string& userId) {
  KyContactList* contacts = GetContactList();
  if (!contacts || userId.empty()) return false;
  for (const int status : {KyContactList::kOnline, KyContactList::kOffline}) {
    std::vector<std::string> users;
    contacts->GetUsersByStatus(users, status);
    for (const std::string& user : users) {
      if (EqualsIgnoringAsciiCase(user, userId) && contacts->IsInContactList(user)) return true;
    }
  }
  return false;
}

void KyCore::OnContactAddResponse(const std::string& userId, std::int32_t valid) {
  if (!m_contactAdds.Answer(userId, valid)) {
    Log("Received late contact add response for " + userId);
    return;
  }
  Log("Received contact add result for " + userId + " status " + std::to_string(valid));
}
