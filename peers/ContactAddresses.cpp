/*
 * Each question is answered from one immutable table: Replace builds the new one before it locks,
 * and a lookup takes the current pointer once and searches without the mutex.
 */
#include "peers/ContactAddresses.h"

void ContactAddresses::Replace(Table contacts) {
  auto table = std::make_shared<const Table>(std::move(contacts));
  MutexLock lock(m_mutex);
  m_contacts = std::move(table);
}

void ContactAddresses::Clear() { Replace({}); }

std::shared_ptr<const ContactAddresses::Table> ContactAddresses::Current() const {
  MutexLock lock(m_mutex);
  return m_contacts;
}

bool ContactAddresses::IsContact(const std::string& user) const { return Current()->contains(user); }

bool ContactAddresses::IsAddressOf(const std::string& user, const std::string& address) const {
  // A contact without an address is stored with "", which an empty argument would match.
  if (address.empty()) return false;
  const auto contacts = Current();
  const auto found = contacts->find(user);
  return found != contacts->end() && found->second.address == address;
}

bool ContactAddresses::IsOnlineAddress(const std::string& address) const {
  if (address.empty()) return false;
  const auto contacts = Current();
  // The local pointer keeps this table alive through the loop, even if Replace swaps in another.
  for (const auto& [user, contact] : *contacts) {
    if (contact.online && contact.address == address) return true;
  }
  return false;
}
