#pragma once
// What the transfer ports ask of the contact list, kept in memory: each
// contact's user id with the address the service gave for it and whether
// it is on line. The listeners' thread reads it for every connection, so it
// never waits for the database (a long write, a scan holding the lock);
// the contact list replaces it whole after each change of its contacts.
//
// Any thread; one mutex, held only to copy or swap the table's pointer.
#include <map>
#include <memory>
#include <string>

#include "platform/Mutex.h"

class ContactAddresses {
 public:
  struct Contact {
    std::string address;  // "" when the service gave none
    bool online = false;
  };
  using Table = std::map<std::string, Contact>;  // by user id, compared as stored

  void Replace(Table contacts) EXCLUDES(m_mutex);
  // Signed out: no contacts.
  void Clear() EXCLUDES(m_mutex);

  bool IsContact(const std::string& user) const EXCLUDES(m_mutex);
  // The address is the one the service gave for the user.
  bool IsAddressOf(const std::string& user, const std::string& address) const EXCLUDES(m_mutex);
  // The service gave the address for some contact on line.
  bool IsOnlineAddress(const std::string& address) const EXCLUDES(m_mutex);

 private:
  std::shared_ptr<const Table> Current() const EXCLUDES(m_mutex);

  mutable Mutex m_mutex;
  std::shared_ptr<const Table> m_contacts GUARDED_BY(m_mutex) = std::make_shared<const Table>();
};
