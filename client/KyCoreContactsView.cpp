/*
 * Gives its callers a narrow set of contact, group, message and invitation operations by passing
 * each call on to the core. It adds no checks, locking or state of its own, so results and
 * refusals are the core's. The few differences lie in fixed arguments and in how lists are
 * returned.
 */
#include "client/KyCoreContactsView.h"

#include "client/KyCore.h"
#include "peers/KyContactList.h"

std::string KyCoreContactsView::GetContactListXml() { return m_core.GetContactListXml(); }
void KyCoreContactsView::RequestContactList(bool reload) { m_core.RequestContactList(reload); }

void KyCoreContactsView::SendInstantMessage(const std::string& userId, const std::string& text) {
  m_core.SendInstantMessage(userId, text);
}

bool KyCoreContactsView::DeleteUserMessages(const std::string& userId) { return m_core.DeleteUserMessages(userId); }

bool KyCoreContactsView::IsFriend(const std::string& userId) { return m_core.IsFriend(userId); }

// Blocks the caller until the service's verdict or the wait limit; the verdict arrives on the
// "protocol" thread, so calling from there would hold up the answer.
bool KyCoreContactsView::ContactAddResponseWait(const std::string& userId, const std::string& nickname) {
  return m_core.ContactAddResponseWait(userId, nickname);
}

int KyCoreContactsView::AddContactToGroup(const std::string& userId, const std::string& group) {
  return m_core.AddContactToGroup(userId, group);
}

// Removing a contact from its only group deletes the contact altogether, and still returns 1.
int KyCoreContactsView::RemoveContactFromGroup(const std::string& userId, const std::string& group) {
  return m_core.RemoveContactFromGroup(userId, group);
}

// An empty newName removes the group and may unshare its folder.
int KyCoreContactsView::RenameGroup(const std::string& oldName, const std::string& newName) {
  return m_core.RenameGroup(oldName, newName);
}

bool KyCoreContactsView::AddGroup(const std::string& name) { return m_core.AddGroup(name); }

platform::FriendNameProblem KyCoreContactsView::GroupNameProblem(const std::string& name) {
  return m_core.GroupNameProblem(name);
}

bool KyCoreContactsView::IsBuiltInGroup(const std::string& name) { return KyContactList::IsBuiltInGroup(name); }
// Passing true makes the core tell the service before it changes the local list.
void KyCoreContactsView::RemoveContact(const std::string& userId) { m_core.RemoveContact(userId, true); }

// A result of 1 means the request was handed on; the stored nick changes when the service
// confirms.
int KyCoreContactsView::RenameContact(const std::string& userId, const std::string& nickname) {
  return m_core.RenameContact(userId, nickname);
}

platform::FriendNameProblem KyCoreContactsView::FriendNameProblem(const std::string& userId,
                                                                  const std::string& nickname) {
  return m_core.FriendNameProblem(userId, nickname);
}

bool KyCoreContactsView::ClearInviteAwaiting(const std::string& userId) { return m_core.ClearInviteAwaiting(userId); }
bool KyCoreContactsView::ClearInviteRejected(const std::string& userId) { return m_core.ClearInviteRejected(userId); }

void KyCoreContactsView::AcceptContact(const std::string& userId, bool accept, bool autoAdd) {
  m_core.AcceptContact(userId, accept, autoAdd);
}

// The core fills a list passed by reference; here the caller gets its own.
std::vector<std::string> KyCoreContactsView::GetPendingAcceptList() {
  std::vector<std::string> users;
  m_core.GetPendingAcceptList(users);
  return users;
}

std::vector<std::string> KyCoreContactsView::GetPendingRejectList() {
  std::vector<std::string> users;
  m_core.GetPendingRejectList(users);
  return users;
}
