/*
 * Lets code that knows only the ContactsView interface reach the contacts, groups, invitations and
 * messages of a KyCore, through an object that holds one reference and no contact data of its own.
 */
#pragma once
// The controller as the contact and message pages see it: each call goes to
// the contact services of the one KyCore, on the web server's I/O threads.
#include <string>
#include <vector>

#include "webui/ContactsView.h"

class KyCore;

class KyCoreContactsView : public ContactsView {
 public:
  // Only binds the reference and calls nothing on the core, so a view can be built before the core
  // is ready for use.
  explicit KyCoreContactsView(KyCore& core) : m_core(core) {}

  std::string GetContactListXml() override;
  void RequestContactList(bool reload) override;
  void SendInstantMessage(const std::string& userId, const std::string& text) override;
  bool DeleteUserMessages(const std::string& userId) override;
  bool IsFriend(const std::string& userId) override;
  bool ContactAddResponseWait(const std::string& userId, const std::string& nickname) override;
  int AddContactToGroup(const std::string& userId, const std::string& group) override;
  int RemoveContactFromGroup(const std::string& userId, const std::string& group) override;
  int RenameGroup(const std::string& oldName, const std::string& newName) override;
  bool AddGroup(const std::string& name) override;
  platform::FriendNameProblem GroupNameProblem(const std::string& name) override;
  bool IsBuiltInGroup(const std::string& name) override;
  void RemoveContact(const std::string& userId) override;
  int RenameContact(const std::string& userId, const std::string& nickname) override;
  platform::FriendNameProblem FriendNameProblem(const std::string& userId, const std::string& nickname) override;
  bool ClearInviteAwaiting(const std::string& userId) override;
  bool ClearInviteRejected(const std::string& userId) override;
  // autoAdd counts only together with accept: KyCore touches the stored contact just when both are
  // true, and otherwise only sends the answer.
  void AcceptContact(const std::string& userId, bool accept, bool autoAdd) override;
  std::vector<std::string> GetPendingAcceptList() override;
  std::vector<std::string> GetPendingRejectList() override;

 private:
  // Not owned: the core must outlive the view. Being a reference, it also rules out assigning one
  // view to another.
  KyCore& m_core;
};
