#pragma once
// What the contact and message pages ask of the client: the contact list and
// its groups, invitations, and sending and clearing messages. The client's
// controller stands behind it; tests use a fake. Called on the web server's
// I/O threads, several at once, so implementations guard their own state.
// Every call does nothing (and answers false, 0 or "") while no user's data
// is open.
#include <string>
#include <vector>

#include "platform/NameRules.h"

class ContactsView {
 public:
  virtual ~ContactsView() = default;

  // The contact list XML the pages poll; "" while not signed in.
  virtual std::string GetContactListXml() = 0;
  // Asks the service for the contact list; it arrives later.
  virtual void RequestContactList(bool reload) = 0;

  // Sends the message, or records it as not delivered when the contact is off-line.
  virtual void SendInstantMessage(const std::string& userId, const std::string& text) = 0;
  // The conversation with the user, but for what is still unread.
  virtual bool DeleteUserMessages(const std::string& userId) = 0;

  // An accepted contact: one whose answer to an invitation is not awaited.
  // User ids compare without case.
  virtual bool IsFriend(const std::string& userId) = 0;
  // Asks the service to add the contact and waits for its verdict; true when
  // accepted. The nickname may be the user id itself, in any letter case.
  virtual bool ContactAddResponseWait(const std::string& userId, const std::string& nickname) = 0;
  virtual int AddContactToGroup(const std::string& userId, const std::string& group) = 0;
  // A contact in that one group only leaves the contact list.
  virtual int RemoveContactFromGroup(const std::string& userId, const std::string& group) = 0;
  // An empty new name removes the group (its members go to "Contacts"). 0,
  // and nothing sent, for a built-in group or a new name GroupNameProblem refuses.
  virtual int RenameGroup(const std::string& oldName, const std::string& newName) = 0;
  // False, and nothing sent, for a name GroupNameProblem refuses.
  virtual bool AddGroup(const std::string& name) = 0;
  // What is wrong with name as a new group's name: the rule of a friend's
  // name, or another group's name, letter case aside.
  virtual platform::FriendNameProblem GroupNameProblem(const std::string& name) = 0;
  // The groups every contact list keeps under their own names: never renamed or removed.
  virtual bool IsBuiltInGroup(const std::string& name) = 0;
  // Removes the contact and tells the service.
  virtual void RemoveContact(const std::string& userId) = 0;
  // Asks the service; the stored nickname changes when it confirms. 0, and
  // nothing sent, for someone not in the list or a name FriendNameProblem refuses.
  virtual int RenameContact(const std::string& userId, const std::string& nickname) = 0;
  // What is wrong with nickname as the name of the contact userId: the rule
  // of platform/NameRules.h, or another contact's name, letter case aside.
  virtual platform::FriendNameProblem FriendNameProblem(const std::string& userId, const std::string& nickname) = 0;

  // Each true when the flag was set.
  virtual bool ClearInviteAwaiting(const std::string& userId) = 0;
  virtual bool ClearInviteRejected(const std::string& userId) = 0;
  // Answers someone's invitation; autoAdd adds the inviter to this user's list too.
  virtual void AcceptContact(const std::string& userId, bool accept, bool autoAdd) = 0;
  // Users whose invitation waits for this user's answer, and users who refused this user's.
  virtual std::vector<std::string> GetPendingAcceptList() = 0;
  virtual std::vector<std::string> GetPendingRejectList() = 0;
};
