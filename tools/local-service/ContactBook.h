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
    // The contact ended the friendship (removed the owner, withdrew its
    // invitation or had it declined): the owner's client is told, as a
    // contact the service holds as deleted, until it removes the entry.
    bool ended = false;
  };
  using Entries = std::map<std::string, Entry>;

  void Load(const Accounts& accounts);

  // The owner's list (empty when it has none).
  const Entries& Of(const std::string& owner) const;
  // The users whose list holds userId as an accepted contact: they hear of its presence.
  std::vector<std::string> Watchers(const std::string& userId) const;
  // Either holds the other as an accepted contact (an ended one is none).
  bool AreFriends(const std::string& userId, const std::string& otherId) const;

  // The inviter asks to add the contact: a pending entry, unless the contact is in the list already
  // (an ended entry gives way to it).
  void Invite(const std::string& inviter, const std::string& contact, const std::string& nick);
  // The users whose invitation of userId waits for its answer.
  std::vector<std::string> InvitersOf(const std::string& userId) const;
  // The contact answers the inviter. Accepted, the inviter's entry stops
  // waiting and, with autoAdd, the contact's list gets the inviter; refused,
  // the entry goes and so does the friendship: the contact's own accepted
  // entry of the inviter ends. False (and nothing changes) when no
  // invitation waited.
  bool Answer(const std::string& contact, const std::string& inviter, bool accept, bool autoAdd,
              const std::string& nick);

  // The owner's entry goes; the contact's accepted entry of the owner ends,
  // and when the owner's entry was an invitation, a contact without an entry
  // of the owner gets an ended one so that its client drops the invitation.
  // True when the contact's list changed so (its client is to be told).
  bool Remove(const std::string& owner, const std::string& contact);
  // True when owner's entry of contact is ended.
  bool Ended(const std::string& owner, const std::string& contact) const;
  void Rename(const std::string& owner, const std::string& contact, const std::string& nick);
  void AddToGroup(const std::string& owner, const std::string& contact, const std::string& group);
  void RemoveFromGroup(const std::string& owner, const std::string& contact, const std::string& group);
  // An empty new name removes the group: its members go to kDefaultGroup, as the clients do it.
  void RenameGroup(const std::string& owner, const std::string& oldName, const std::string& newName);

 private:
  Entry* Find(const std::string& owner, const std::string& contact);
  // The entry, unless it is ended.
  Entry* FindLive(const std::string& owner, const std::string& contact);
  const Entry* FindLive(const std::string& owner, const std::string& contact) const;
  // Ends owner's accepted entry of contact; true when there was one.
  bool End(const std::string& owner, const std::string& contact);
  const Entry* Find(const std::string& owner, const std::string& contact) const;

  std::map<std::string, Entries> m_lists;
};

}  // namespace localservice
