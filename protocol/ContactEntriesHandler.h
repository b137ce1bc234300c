#pragma once
// Common base of "contact_list" and "contact_update": reads every entry of
// the contacts list into a ContactInfo and hands it to HandleEntry, between
// BeginEntries and EndEntries. For "contact_list" the hooks hold the
// database lock and a transaction from the first hook to the last, so
// EndEntries runs on every path once BeginEntries was entered, also when a
// hook throws.
#include "protocol/ServerMessageHandler.h"

struct ContactInfo;

class ContactEntriesHandler : public ServerMessageHandler {
 protected:
  bool HandleMessage(ClientController& owner, const Message& message) override;

  virtual void BeginEntries(ClientController& owner) {}
  virtual void HandleEntry(ClientController& owner, const ContactInfo& contact) = 0;
  virtual void EndEntries(ClientController& owner) {}

 private:
  // One element of the list; false when a hook threw.
  bool HandleElement(ClientController& owner, const WireValuePtr& element);
};

// A full reload of the contact list.
class ContactListHandler final : public ContactEntriesHandler {
 public:
  const char* MessageName() const override { return "contact_list"; }

 protected:
  void BeginEntries(ClientController& owner) override;
  void HandleEntry(ClientController& owner, const ContactInfo& contact) override;
  void EndEntries(ClientController& owner) override;
};

// Changes of single contacts, no batch around them.
class ContactUpdateHandler final : public ContactEntriesHandler {
 public:
  const char* MessageName() const override { return "contact_update"; }

 protected:
  void HandleEntry(ClientController& owner, const ContactInfo& contact) override;
};
