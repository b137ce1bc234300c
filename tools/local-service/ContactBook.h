#pragma once
// Each user's contact list as the local service keeps it: who is in it,
// under which nickname and in which groups, and whose invitation still
// waits for an answer. It starts from the accounts file's friendships (each
// friend under its user id, in "Contacts") and then follows what the clients
// ask: an invitation and the invitee's answer, removing and renaming a
// contact, moving one between groups, renaming a group. So a contact list the
// client asks for again says what the user last did. Held in memory only;
// the accounts file is never written. Used on the service's I/O thread alone.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/local-service/Accounts.h"

namespace localservice {

class ContactBook {
 public:
  // The group of a contact that is in no other, as the clients name it.
  static constexpr const char* kDefaultGroup = "Contacts";

  struct Entry {
    std::string nick;
    std::set<std::string> groups;
    // Invited by the list's owner; the contact has not answered yet.
    bool pending = false;
  };
  using Entries = std::map<std::string, Entry>;

  void Load(const Accounts& accounts);

  // The owner's list (empty when it has none).
  const Entries& Of(const std::string& owner) const;
  // The users whose list holds userId as an accepted contact: they hear of its presence.
  std::vector<std::string> Watchers(const std::string& userId) const;
  // Either holds the other as an accepted contact.
  bool AreFriends(const std::string& userId, const std::string& otherId) const;

  // The inviter asks to add the contact: a pending entry, unless the contact is in the list already.
  void Invite(const std::string& inviter, const std::string& contact, const std::string& nick);
  // The users whose invitation of userId waits for its answer.
  std::vector<std::string> InvitersOf(const std::string& userId) const;
  // The contact answers the inviter. Accepted, the inviter's entry stops
  // waiting and, with autoAdd, the contact's list gets the inviter; refused,
  // the entry goes. False (and nothing changes) when no invitation waited.
  bool Answer(const std::string& contact, const std::string& inviter, bool accept, bool autoAdd,
              const std::string& nick);

  void Remove(const std::string& owner, const std::string& contact);
  void Rename(const std::string& owner, const std::string& contact, const std::string& nick);
  void AddToGroup(const std::string& owner, const std::string& contact, const std::string& group);
  void RemoveFromGroup(const std::string& owner, const std::string& contact, const std::string& group);
  // An empty new name removes the group: its members go to kDefaultGroup, as the clients do it.
  void RenameGroup(const std::string& owner, const std::string& oldName, const std::string& newName);

 private:
  Entry* Find(const std::string& owner, const std::string& contact);
  const Entry* Find(const std::string& owner, const std::string& contact) const;

  std::map<std::string, Entries> m_lists;
};

}  // namespace localservice
