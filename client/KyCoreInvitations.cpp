// Invitations: those other users send to this one, the answers to them, and
// the answers to the invitations this user sent. An answer is taken only from
// a user who was invited: otherwise anyone could add themselves as a friend
// by sending an acceptance nobody asked for.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "base/Text.h"
#include "protocol/ClientMessages.h"

namespace {

constexpr const char* kDefaultGroup = "Contacts";
enum InvitationState { kAwaiting = 0, kRejected = 1, kInvited = 2 };

}  // namespace

void KyCore::RememberInvitation(const std::string& userId) {
  MutexLock lock(m_invitedMutex);
  m_setInvited.insert(AsciiLower(userId));
}

bool KyCore::TakeInvitationAnswer(const std::string& userId) {
  {
    MutexLock lock(m_invitedMutex);
    if (m_setInvited.erase(AsciiLower(userId)) != 0) return true;
  }
  // An invitation sent before the client restarted is still in the stored list.
  KyContactList* contacts = GetContactList();
  return contacts && contacts->IsInvitationPending(userId);
}

void KyCore::OnInvite(const std::string& sender) {
  KyContactList* contacts = GetContactList();
  const std::string userId = ParseSenderId(sender);
  if (!contacts || userId.empty()) return;
  // The inviter's earlier refusal of this user's invitation is no longer its answer.
  contacts->ClearInvitationFlag(kRejected, userId);
  if (contacts->SetInvitationState(kAwaiting, userId)) ShowNotification("invite", userId, "invite");
}

void KyCore::AcceptContact(const std::string& userId, bool accept, bool autoAdd) {
  if (!accept || !autoAdd) {
    SendContactAuthResponse(this, userId, accept, autoAdd, "");
    return;
  }
  KyContactList* contacts = GetContactList();
  if (userId.empty() || !contacts) return;
  ContactInfo contact;
  contact.userid = userId;
  if (!contacts->GetUserInfo(contact)) {
    ContactInfo record;
    record.userid = userId;
    record.status = KyContactList::kOffline;
    record.groups.push_back(kDefaultGroup);
    contacts->UpdateContact(record);
    SendContactAuthResponse(this, userId, accept, autoAdd, record.nick);
    return;
  }
  ContactInfo record;
  record.userid = userId;
  const bool groupAdded = contact.groups.empty();
  if (groupAdded) record.groups.push_back(kDefaultGroup);
  // Stored before the answer goes out: the service answers it with the
  // inviter's presence, which the protocol thread stores, and a write after
  // the send could put the friend back off-line for good.
  const bool waiting = contact.status == KyContactList::kWaiting;
  if (waiting) record.status = KyContactList::kOffline;
  if ((waiting || groupAdded) && !contacts->UpdateContact(record)) {
    Log("CONTACT_LIST: the accepted contact " + userId + " could not be stored; the service's next list brings it");
  }
  if (waiting) {
    SendContactAuthResponse(this, userId, accept, autoAdd, contact.nick);
  } else {
    SendContactAuthResponse(this, userId, accept, false, "");
  }
}

void KyCore::OnContactAuthResponse(const std::string& sender, std::int32_t accept) {
  KyContactList* contacts = GetContactList();
  const std::string userId = ParseSenderId(sender);
  if (!contacts || userId.empty()) return;
  const bool refused = accept == 0 || accept == 2;
  const bool accepted = accept == 1 || accept == 4;
  if (!refused && !accepted) return;
  if (!TakeInvitationAnswer(userId)) {
    Log("CONTACT_LIST: an answer to an invitation from " + userId + ", who was not invited; ignored");
    return;
  }
  if (refused) {
    // The removal goes to the service before the refusal shows: an
    // invitation sent again once the user sees it then follows the removal,
    // which it would otherwise withdraw.
    RemoveContact(userId, true);
    contacts->SetInvitationState(kRejected, userId);
    ShowNotification("invite", userId, "rejected");
    return;
  }
  ContactInfo record;
  record.userid = userId;
  record.status = accept == 1 ? KyContactList::kOnline : KyContactList::kOffline;
  contacts->UpdateContact(record);
  ClearInviteAwaiting(userId);
  ShowNotification("invite", userId, "accepted");
}

bool KyCore::ClearInviteAwaiting(const std::string& userId) {
  KyContactList* contacts = GetContactList();
  return contacts && contacts->ClearInvitationFlag(kAwaiting, userId);
}

bool KyCore::ClearInviteRejected(const std::string& userId) {
  KyContactList* contacts = GetContactList();
  return contacts && contacts->ClearInvitationFlag(kRejected, userId);
}

void KyCore::GetPendingAcceptList(std::vector<std::string>& users) {
  if (KyContactList* contacts = GetContactList()) contacts->GetAwaitingOrRejectedUsers(kAwaiting, users);
}

void KyCore::GetPendingRejectList(std::vector<std::string>& users) {
  if (KyContactList* contacts = GetContactList()) contacts->GetAwaitingOrRejectedUsers(kRejected, users);
}

void KyCore::GetFeedInvites(const boost::posix_time::time_period& window, const std::string& kind,
                            std::map<std::string, std::int32_t>& times) {
  times.clear();
  KyContactList* contacts = GetContactList();
  if (contacts && !window.is_null()) contacts->GetInvitationTimes(kind, window, times);
}

void KyCore::OnShareResponse(const std::string& userId, bool rejected) {
  KyContactList* contacts = GetContactList();
  if (!contacts || !rejected) return;
  if (!contacts->MarkShareNotified(ParseSenderId(userId))) {
    Log("CONTACT_LIST: the refused share notification of " + userId + " could not be recorded");
  }
}
