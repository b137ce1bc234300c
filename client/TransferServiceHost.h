#pragma once
// What the transfer service asks of the rest of the client: the transfers'
// own questions (TransferMediator: history, listings, statistics, popups;
// TransferThreadHost: paths, shares, byte counters) and the few things the
// service needs beyond them: the sign-in state, the friends' addresses (from the database and from memory), the
// session key, the settings' ports and the service connection its messages
// go out on. KyCore implements it; nothing else of KyCore reaches the
// service.
#include <memory>
#include <string>

#include "transfer/TransferMediator.h"
#include "transfer/TransferThreadHost.h"

class AppSettings;
class ClientController;
class ContactAddresses;
class KyContactList;

class TransferServiceHost : public TransferMediator, public TransferThreadHost {
 public:
  ~TransferServiceHost() override = default;

  // The service connection is up; closing: shutdown has begun.
  virtual bool IsConnected() const = 0;
  virtual bool IsClosing() const = 0;
  // The session's id, the key of the HTTP port's requests; "" while signed out.
  virtual std::string GetSessionId() = 0;
  // The user's contact list while a database is open; null otherwise.
  virtual KyContactList* GetContactList() const = 0;
  // The contacts' addresses and presence in memory, for the transfer ports'
  // thread, which never waits for the database; the same object for the host's life.
  virtual std::shared_ptr<const ContactAddresses> GetContactAddresses() const = 0;
  // A direct connection to the contact failed: its reachability is unknown again.
  virtual void ResetContactOpenFlag(const std::string& userId) = 0;
  // The path of a thumbnail of the file at the size in pixels; "" when none can be made.
  virtual std::string GetThumbnailPath(const std::string& source, int size) = 0;
  // The settings that hold the transfer ports; null once shutdown deleted them.
  virtual AppSettings* GetAppSettings() const = 0;
  // The ports the settings held before this start took its own (the gateway's stale mappings).
  virtual void RememberPreviousPorts(int direct, int http) = 0;
  // The service connection the transfer messages go out on (protocol/ClientMessages.h).
  virtual ClientController& MessageSender() = 0;
};
