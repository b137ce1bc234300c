/*
 * Keeps one directed entry per owner and contact, so the two sides of a friendship are separate
 * records that can differ. An entry is pending after Invite, accepted after Answer or Load, and
 * ended once the other side breaks it off; no path here makes one both pending and ended. Find
 * sees entries in all three states, while FindLive passes over ended ones, and the mutating
 * methods choose between them accordingly. Nothing here locks, so all calls must come from one
 * thread.
 */
#include "tools/local-service/ContactBook.h"

namespace localservice {

void ContactBook::Load(const Accounts& accounts) {
  m_lists.clear();
  for (const auto& [userId, account] : accounts.All()) {
    // Both directions are written even when a friend has no account of its own: if only ann is
    // listed and names bob, bob gets a list holding ann too.
    for (const std::string& name : account.friends) {
      // Friendship is mutual in the file: each side lists the other.
      m_lists[userId][name] = Entry{name, {kDefaultGroup}, false};
      m_lists[name][userId] = Entry{userId, {kDefaultGroup}, false};
    }
  }
}

const ContactBook::Entries& ContactBook::Of(const std::string& owner) const {
  // The shared empty list lets an unknown owner be looked up without creating a list for it.
  static const Entries none;
  const auto found = m_lists.find(owner);
  return found == m_lists.end() ? none : found->second;
}

ContactBook::Entry* ContactBook::Find(const std::string& owner, const std::string& contact) {
  const auto list = m_lists.find(owner);
  if (list == m_lists.end()) return nullptr;
  const auto entry = list->second.find(contact);
  return entry == list->second.end() ? nullptr : &entry->second;
}

const ContactBook::Entry* ContactBook::Find(const std::string& owner, const std::string& contact) const {
  // The cast is sound because the other Find only looks up and never inserts.
  return const_cast<ContactBook*>(this)->Find(owner, contact);
}

ContactBook::Entry* ContactBook::FindLive(const std::string& owner, const std::string& contact) {
  Entry* entry = Find(owner, contact);
  return entry && !entry->ended ? entry : nullptr;
}

const ContactBook::Entry* ContactBook::FindLive(const std::string& owner, const std::string& contact) const {
  return const_cast<ContactBook*>(this)->FindLive(owner, contact);
}

bool ContactBook::End(const std::string& owner, const std::string& contact) {
  Entry* entry = FindLive(owner, contact);
  // The owner's own invitation still waits for the contact's answer.
  if (!entry || entry->pending) return false;
  entry->ended = true;
  return true;
}

bool ContactBook::Ended(const std::string& owner, const std::string& contact) const {
  const Entry* entry = Find(owner, contact);
  return entry && entry->ended;
}

std::vector<std::string> ContactBook::Watchers(const std::string& userId) const {
  std::vector<std::string> watchers;
  // Lists are keyed by owner, so finding who holds a user means walking every list.
  for (const auto& [owner, entries] : m_lists) {
    const auto entry = entries.find(userId);
    if (entry != entries.end() && !entry->second.pending && !entry->second.ended) watchers.push_back(owner);
  }
  return watchers;
}

bool ContactBook::AreFriends(const std::string& userId, const std::string& otherId) const {
  // One accepted direction is enough: after an answer without autoAdd, only the inviter's list
  // holds the other.
  for (const auto& [owner, contact] : {std::pair{userId, otherId}, std::pair{otherId, userId}}) {
    const Entry* entry = FindLive(owner, contact);
    if (entry && !entry->pending) return true;
  }
  return false;
}

void ContactBook::Invite(const std::string& inviter, const std::string& contact, const std::string& nick) {
  // A live entry, pending or accepted, stays as it is, so a repeated invitation does not change
  // its nickname or groups.
  if (inviter == contact || FindLive(inviter, contact)) return;
  m_lists[inviter][contact] = Entry{nick.empty() ? contact : nick, {kDefaultGroup}, true};
}

std::vector<std::string> ContactBook::InvitersOf(const std::string& userId) const {
  std::vector<std::string> inviters;
  for (const auto& [owner, entries] : m_lists) {
    const auto entry = entries.find(userId);
    if (entry != entries.end() && entry->second.pending) inviters.push_back(owner);
  }
  return inviters;
}

bool ContactBook::Answer(const std::string& contact, const std::string& inviter, bool accept, bool autoAdd,
                         const std::string& nick) {
  Entry* invitation = Find(inviter, contact);
  if (!invitation || !invitation->pending) return false;
  if (!accept) {
    m_lists[inviter].erase(contact);
    // This ends the answering contact's own accepted entry of the inviter, if it has one; the
    // inviter's entry is already gone.
    End(contact, inviter);
    return true;
  }
  invitation->pending = false;
  // A live entry of the inviter keeps its nickname and groups; an ended one is replaced by a fresh
  // accepted entry.
  if (autoAdd && !FindLive(contact, inviter)) {
    m_lists[contact][inviter] = Entry{nick.empty() ? inviter : nick, {kDefaultGroup}, false};
  }
  return true;
}

bool ContactBook::Remove(const std::string& owner, const std::string& contact) {
  const Entry* entry = Find(owner, contact);
  if (!entry) return false;
  // Copied before the erase, which destroys what entry points to.
  const bool withdrawn = entry->pending;
  m_lists[owner].erase(contact);
  if (End(contact, owner)) return true;
  // Say ann withdraws her invitation of bob. If bob has no entry of ann, he gets an ended one
  // below and the result is true; if he has one that is pending or already ended, it stays and the
  // result is false.
  if (!withdrawn || Find(contact, owner)) return false;
  m_lists[contact][owner] = Entry{owner, {}, false, true};
  return true;
}

void ContactBook::Rename(const std::string& owner, const std::string& contact, const std::string& nick) {
  if (Entry* entry = Find(owner, contact); entry && !nick.empty()) entry->nick = nick;
}

void ContactBook::AddToGroup(const std::string& owner, const std::string& contact, const std::string& group) {
  if (Entry* entry = Find(owner, contact); entry && !group.empty()) entry->groups.insert(group);
}

void ContactBook::RemoveFromGroup(const std::string& owner, const std::string& contact, const std::string& group) {
  if (Entry* entry = Find(owner, contact)) entry->groups.erase(group);
}

void ContactBook::RenameGroup(const std::string& owner, const std::string& oldName, const std::string& newName) {
  const auto list = m_lists.find(owner);
  if (list == m_lists.end() || oldName.empty()) return;
  const std::string target = newName.empty() ? kDefaultGroup : newName;
  for (auto& [contact, entry] : list->second) {
    // Groups are a set, so renaming into a group the contact is already in merges the two. With an
    // empty new name, removing "Work" from {"Home", "Work"} leaves {"Contacts", "Home"}.
    if (entry.groups.erase(oldName) != 0) entry.groups.insert(target);
  }
}

}  // namespace localservice
