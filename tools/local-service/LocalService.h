#pragma once
// A stand-in for the online message service on loopback, for tests and
// trials: TLS with a certificate from the test CA, block framing, sign-in
// from an accounts file, each user's contact list (ContactBook),
// presence, ping/pong and relaying of messages between signed-in users.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Message.h"
#include "tools/local-service/Accounts.h"
#include "tools/local-service/HttpRelay.h"
#include "tools/local-service/ContactBook.h"
#include "tools/local-service/LocalServiceSettings.h"
#include "tools/local-service/ServiceScript.h"
#include "tools/local-service/TransferRelay.h"
#include "tools/local-service/UpdateHost.h"
#include "tools/local-service/WebHost.h"

namespace localservice {

class ServiceSession;

class LocalService {
 public:
  explicit LocalService(LocalServiceSettings settings);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Loads the accounts and the certificate, listens on every port of the
  // table and starts the I/O thread. False with a reason on failure.
  bool Start(std::string& error);
  void Stop();
  // The ports actually bound, in table order (port 0 resolved).
  std::vector<int> BoundPorts() const { return m_boundPorts; }
  // The web host's bound port (port 0 resolved); 0 when it does not run.
  int WebHttpsPort() const;
  // The update host; null (port 0) when it does not run.
  UpdateHost* Updates() { return m_updateHost.get(); }
  int UpdatesPort() const { return m_updateHost ? m_updateHost->Port() : 0; }
  // The transfer relay's bound port (named in "proxy_transfer_request").
  int TransferRelayPort() const { return m_relay ? m_relay->Port() : 0; }
  // The HTTP relay's bound port; 0 before Start.
  int HttpRelayPort() const { return m_httpRelay ? m_httpRelay->Port() : 0; }
  HttpRelay* GetHttpRelay() { return m_httpRelay.get(); }
  const LocalServiceSettings& Settings() const { return m_settings; }
  // Scripted answers to the clients' messages; see ServiceScript.
  ServiceScript& Script() { return m_script; }
  // Sends a message of the service's own ("terminate", "contact_update",
  // "error", ...) to a signed-in user; false when that user is not on-line.
  // Any thread but the service's own.
  bool SendToUser(const std::string& userId, const Message& message);

  // --- For the sessions, on the I/O thread.
  const Accounts& GetAccounts() const { return m_accounts; }
  // A new session id for a successful "signon".
  std::string IssueSession(const std::string& userId);
  bool CheckSession(const std::string& userId, const std::string& sessionId) const;
  std::string SessionOf(const std::string& userId) const;
  void SignedIn(const std::shared_ptr<ServiceSession>& session);
  void Gone(ServiceSession& session);
  std::shared_ptr<ServiceSession> Online(const std::string& userId) const;
  // The "contact_list" answer, and the entry of one contact as the viewer's list holds it.
  Message ContactList(const std::string& userId) const;
  Message ContactEntry(const std::string& viewer, const std::string& contact) const;
  // Tells the user's on-line friends of a presence change that `cause` made.
  void AnnouncePresence(ServiceSession& of, const Message& cause);
  // Tests the user's direct port unless its switch says otherwise (see
  // Reachability); friends hear at once when a result overturns an earlier one.
  void TestReachability(ServiceSession& of);
  // The invitations of the user that wait for its answer, sent again at each sign-in.
  void DeliverPendingInvitations(ServiceSession& to);
  // Passes a message with "to" on to each named friend on-line; every name
  // it cannot reach is answered to the sender with an "error".
  void Relay(ServiceSession& from, const Message& message);
  // The messages between clients that are not passed on as they are
  // ("transfer", "proxy_transfer_request", "http_transfer_request") and the
  // contact requests; false for a message the plain relay is to take.
  bool HandleBetweenClients(ServiceSession& from, const Message& message);

 private:
  void Accept(std::size_t index);
  bool LoadSessions(std::string& error);
  void SaveSessions() const;
  // Friendship is what the contact lists say; only friends reach each other.
  bool AreFriends(const std::string& userId, const std::string& otherId) const;
  // The contact list's own messages: invitations and their answers, removals,
  // renames and groups; false for any other message.
  bool HandleContactChange(ServiceSession& from, const Message& message);
  // "contact_update" with the contact's entry for the viewer, when the viewer is on-line.
  void SendContactUpdate(const std::string& viewer, const std::string& contact);
  // Queues `out`, which `from` caused with `original`, for `to`. When it does
  // not fit, `from` hears of it and `to` keeps its connection.
  bool PassOn(ServiceSession& from, ServiceSession& to, const Message& original, const Message& out);
  // "http_transfer_request" of `from` for a file of `owner`: the address to
  // fetch it from, with the request encrypted under the owner's session key
  // (LocalServiceHttpTransfers.cpp). Through the HTTP relay when the owner's
  // direct port is not open.
  void AnswerHttpTransferRequest(ServiceSession& from, ServiceSession& owner, const Message& message,
                                 const std::string& query);
  // Answers `from` that `original` did not reach `to`, as the service does.
  void Refuse(ServiceSession& from, const Message& original, const std::string& to, const std::string& why);

  LocalServiceSettings m_settings;
  Accounts m_accounts;
  ContactBook m_book;
  boost::asio::io_context m_io;
  boost::asio::ssl::context m_tlsContext;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> m_acceptors;
  // One per acceptor: the wait after a failed accept.
  std::vector<std::unique_ptr<boost::asio::steady_timer>> m_acceptRetries;
  std::vector<int> m_boundPorts;
  // Runs on m_io when a templates folder is set; destroyed before m_io.
  std::unique_ptr<WebHost> m_webHost;
  std::unique_ptr<UpdateHost> m_updateHost;
  // Runs on m_io; destroyed before m_io.
  std::unique_ptr<TransferRelay> m_relay;
  // Threads of its own; stopped with the service.
  std::unique_ptr<HttpRelay> m_httpRelay;
  std::thread m_thread;

  std::map<std::string, std::string> m_sessionIds;  // user id -> session id
  std::map<std::string, std::weak_ptr<ServiceSession>> m_online;
  ServiceScript m_script;
};

}  // namespace localservice
