/*
 * Runs the message service: start-up and shutdown, the TLS listeners, the stored session ids, and
 * who is on-line. Start loads the data, binds the ports, starts the helpers and only then launches
 * the one thread that runs m_io. From then on the handlers on that thread work with m_online,
 * m_sessionIds and m_book without a lock, so code on another thread has to post to m_io, as Stop
 * does. An accepted socket becomes a ServiceSession that m_online refers to only weakly after
 * sign-in. Presence messages are built from the contact book and the on-line session at the moment
 * of sending.
 */
#include "tools/local-service/LocalService.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/Logger.h"
#include "platform/AtomicFile.h"
#include "protocol/WireList.h"
#include "protocol/WireLong.h"
#include "protocol/WireMap.h"
#include "protocol/WireString.h"
#include "tools/local-service/ReachabilityProbe.h"
#include "tools/local-service/ServiceSession.h"

namespace localservice {

namespace {

// Gives two lower-case digits per random byte, so 16 bytes make 32 characters and the byte 0xA7
// becomes "a7". The result is empty when the random source fails, and callers must not take that
// for a usable id.
std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return "";
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The bytes are read as unsigned: with a signed char, values from 0x80 up would shift to a
  // negative index into the digits.
  for (unsigned char c : raw) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

}  // namespace

LocalService::LocalService(LocalServiceSettings settings)
    : m_settings(std::move(settings)), m_tlsContext(boost::asio::ssl::context::tls_server) {}

// The thread has to be joined before the members it uses go away; destroying a joinable
// std::thread would also end the process.
LocalService::~LocalService() { Stop(); }

bool LocalService::Start(std::string& error) {
  if (!m_accounts.Load(m_settings.accountsFile, error)) return false;
  // Built from the accounts, so it has to come after they are loaded.
  m_book.Load(m_accounts);
  if (!LoadSessions(error)) return false;
  if (!m_settings.scriptFile.empty() && !m_script.LoadFile(m_settings.scriptFile, error)) return false;
  try {
    SSL_CTX_set_min_proto_version(m_tlsContext.native_handle(), TLS1_2_VERSION);
    m_tlsContext.use_certificate_chain_file(m_settings.certFile);
    m_tlsContext.use_private_key_file(m_settings.keyFile, boost::asio::ssl::context::pem);
    auto address = boost::asio::ip::make_address(m_settings.host);
    for (int port : m_settings.ports) {
      auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(m_io);
      boost::asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
      // Opened, configured and bound in separate steps because address reuse has to be set before
      // bind to have an effect.
      acceptor->open(endpoint.protocol());
      acceptor->set_option(boost::asio::socket_base::reuse_address(true));
      acceptor->bind(endpoint);
      acceptor->listen();
      // Read back from the socket, since a configured port 0 lets the system choose the number.
      m_boundPorts.push_back(acceptor->local_endpoint().port());
      m_acceptors.push_back(std::move(acceptor));
      // Pushed together with its acceptor: Accept uses one index for both vectors.
      m_acceptRetries.push_back(std::make_unique<boost::asio::steady_timer>(m_io));
    }
  } catch (const std::exception& e) {
    error = std::string("cannot start: ") + e.what();
    return false;
  }
  if (!m_settings.templatesDir.empty()) {
    m_webHost = std::make_unique<WebHost>(m_io, m_tlsContext, m_settings);
    if (!m_webHost->Start(error)) return false;
  }
  if (!m_settings.updatesDir.empty()) {
    m_updateHost = std::make_unique<UpdateHost>(m_settings);
    if (!m_updateHost->Start(error)) return false;
  }
  // The friendship check reads m_book, which is sound because the relay calls it from m_io's
  // thread.
  m_relay = std::make_unique<TransferRelay>(
      m_io, m_tlsContext, m_settings, [this](const std::string& a, const std::string& b) { return AreFriends(a, b); });
  if (!m_relay->Start(error)) return false;
  m_httpRelay = std::make_unique<HttpRelay>(
      m_settings.httpRelayHost, m_settings.httpRelayPort,
      HttpRelay::Limits{m_settings.relayPrefixTimeout, m_settings.relayPairTimeout, m_settings.relayIdleTimeout,
                        static_cast<std::size_t>(m_settings.relayMaxPairs * 2)});
  if (!m_httpRelay->Start(error)) return false;
  // The accepts are queued before the thread starts, because run() returns as soon as it finds no
  // work left.
  for (std::size_t i = 0; i < m_acceptors.size(); ++i) Accept(i);
  m_thread = std::thread([this] { m_io.run(); });
  return true;
}

// Does nothing before a successful Start or after an earlier Stop, since the thread is not
// joinable then; the destructor can therefore call it again. It must not run on the I/O thread,
// which cannot join itself.
void LocalService::Stop() {
  if (!m_thread.joinable()) return;
  // Posted, so that the acceptors, timers and sessions are closed on the thread whose handlers use
  // them.
  boost::asio::post(m_io, [this] {
    for (auto& acceptor : m_acceptors) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    }
    for (auto& retry : m_acceptRetries) retry->cancel();
    if (m_webHost) m_webHost->Stop();
    if (m_relay) m_relay->Stop();
    // Closing a session takes it out of m_online, so close from a copy.
    std::vector<std::shared_ptr<ServiceSession>> sessions;
    for (auto& [id, weak] : m_online) {
      if (auto session = weak.lock()) sessions.push_back(session);
    }
    for (auto& session : sessions) session->Close("service stopping");
    // Comes last, after the closing steps. Handlers still queued do not run any more, which is why
    // SendToUser waits for its answer with a time limit.
    m_io.stop();
  });
  m_thread.join();
  // Its own threads: a stalled answer ends here.
  if (m_updateHost) m_updateHost->Stop();
  if (m_httpRelay) m_httpRelay->Stop();
}

// Keeps one accept pending per listener: the handler starts the next one itself, at once after a
// connection or after a delay when accepting failed.
void LocalService::Accept(std::size_t index) {
  m_acceptors[index]->async_accept([this, index](const boost::system::error_code& ec,
                                                 boost::asio::ip::tcp::socket socket) {
    // The acceptor was closed by Stop, so the chain ends here.
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      // The cause (no file descriptor left, say) usually outlasts the next
      // try; trying again at once would spin.
      Log("LOCAL_SERVICE: accept failed: " + ec.message() + "; trying again in " +
          std::to_string(m_settings.acceptRetryDelay.count()) + " ms");
      m_acceptRetries[index]->expires_after(m_settings.acceptRetryDelay);
      m_acceptRetries[index]->async_wait([this, index](const boost::system::error_code& waited) {
        // A cancelled wait arrives with an error and must not start a new accept.
        if (!waited) Accept(index);
      });
      return;
    }
    // This pointer is gone after the statement, so the session lives on only through the
    // references it takes to itself.
    std::make_shared<ServiceSession>(*this, std::move(socket), m_tlsContext)->Start();
    Accept(index);
  });
}

int LocalService::WebHttpsPort() const { return m_webHost ? m_webHost->HttpsPort() : 0; }

// Replaces the user's earlier id, which stops passing CheckSession from here on, and saves the
// table so that ids outlast a restart.
std::string LocalService::IssueSession(const std::string& userId) {
  std::string id = RandomHex(16);
  m_sessionIds[userId] = id;
  SaveSessions();
  return id;
}

bool LocalService::LoadSessions(std::string& error) {
  if (m_settings.sessionsFile.empty()) return true;
  std::ifstream in(m_settings.sessionsFile, std::ios::binary);
  if (!in) return true;  // none issued yet
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string userId, sessionId, extra;
    if (!(words >> userId)) continue;
    if (!(words >> sessionId) || (words >> extra)) {
      error = "sessions file line " + std::to_string(number) + ": expected a user id and a session id";
      return false;
    }
    // When a user appears twice, the later line wins.
    m_sessionIds[userId] = sessionId;
  }
  return true;
}

// Rewrites the whole table at each change. A failed write is only logged: the ids in memory stay
// valid until the service ends.
void LocalService::SaveSessions() const {
  if (m_settings.sessionsFile.empty()) return;
  std::string text;
  for (const auto& [userId, sessionId] : m_sessionIds) text += userId + " " + sessionId + "\n";
  // An id stands for a signed-in user, so only the file's owner may read it.
  if (!platform::WriteFileAtomically(m_settings.sessionsFile, text, 0600)) {
    Log("LOCAL_SERVICE: the sessions file " + m_settings.sessionsFile + " could not be written");
  }
}

bool LocalService::CheckSession(const std::string& userId, const std::string& sessionId) const {
  auto it = m_sessionIds.find(userId);
  // The test for empty matters: when RandomHex fails, an empty id is stored, and a client sending
  // none would otherwise match it.
  return it != m_sessionIds.end() && !sessionId.empty() && it->second == sessionId;
}

// Empty when the user has no session id; AnswerHttpTransferRequest then gives up, as it has
// nothing to derive a key from.
std::string LocalService::SessionOf(const std::string& userId) const {
  auto it = m_sessionIds.find(userId);
  return it == m_sessionIds.end() ? std::string() : it->second;
}

void LocalService::SignedIn(const std::shared_ptr<ServiceSession>& session) {
  auto previous = Online(session->UserId());
  // Entered before the previous session is closed: its Gone then finds another session under the
  // user id and leaves the entry alone, so friends see no false "signoff".
  m_online[session->UserId()] = session;
  // A session that signs in twice must not end itself.
  if (previous && previous.get() != session.get()) {
    previous->Deliver(Message("terminate"));
    previous->Close("signed in elsewhere");
  }
}

void LocalService::Gone(ServiceSession& session) {
  auto it = m_online.find(session.UserId());
  if (it == m_online.end()) return;
  auto current = it->second.lock();
  // A newer sign-in owns the entry. An expired pointer falls through and is erased.
  if (current && current.get() != &session) return;
  // Erased before the announcement, so that ContactEntry finds nobody on-line and reports
  // online_status 0.
  m_online.erase(it);
  AnnouncePresence(session, Message("signoff"));
}

// Null for a user who never signed in, whose session is destroyed, or whose session still exists
// but is closed.
std::shared_ptr<ServiceSession> LocalService::Online(const std::string& userId) const {
  auto it = m_online.find(userId);
  if (it == m_online.end()) return nullptr;
  auto session = it->second.lock();
  return session && session->IsOpen() ? session : nullptr;
}

// The same contact looks different to each viewer, since nickname, groups and status come from the
// viewer's own list. An ended friendship takes precedence over a pending invitation.
Message LocalService::ContactEntry(const std::string& viewer, const std::string& contact) const {
  const auto& entries = m_book.Of(viewer);
  const auto found = entries.find(contact);
  const ContactBook::Entry entry =
      found == entries.end() ? ContactBook::Entry{contact, {}, false} : found->second;
  Message message(contact);
  message.SetString("nickname", entry.nick);
  // 5: the contact has not answered the viewer's invitation yet; 2: the
  // contact ended the friendship, and the viewer's client is to remove it.
  message.SetLong("auth_status", entry.ended ? 2 : entry.pending ? 5 : 1);
  auto groups = std::make_shared<WireList>();
  for (const std::string& group : entry.groups) AppendStringToList(*groups, WireString(group));
  // A contact in no group is still sent with one, the default group.
  if (entry.groups.empty()) AppendStringToList(*groups, WireString(ContactBook::kDefaultGroup));
  message.SetValue("groups", groups);
  // Only a contact who accepted sees whether the other is on-line.
  auto session = entry.pending || entry.ended ? nullptr : Online(contact);
  message.SetLong("online_status", session && session->Available() ? 1 : 0);
  // Depends on being connected, not on Available(): a contact that is connected but not available
  // shows online_status 0 and still carries its address and version.
  if (session) {
    message.SetLong("direct_port", session->DirectPort());
    message.SetLong("http_port", session->HttpPort());
    message.SetString("ip_address", session->IpAddress());
    message.SetLong("direct_open", session->DirectOpen());
    message.SetString("version", session->Version());
    message.SetString("full_version", session->FullVersion());
    message.SetString("uuid", session->Uuid());
  }
  return message;
}

Message LocalService::ContactList(const std::string& userId) const {
  Message answer("contact_list");
  auto contacts = std::make_shared<WireList>();
  for (const auto& [name, entry] : m_book.Of(userId)) {
    AppendMessageToList(*contacts, WireMap(ContactEntry(userId, name)));
  }
  answer.SetValue("contacts", contacts);
  return answer;
}

namespace {

// Wraps one entry in the same "contacts" list that ContactList fills with many.
Message ContactUpdate(const Message& entry) {
  Message update("contact_update");
  auto contacts = std::make_shared<WireList>();
  AppendMessageToList(*contacts, WireMap(entry));
  update.SetValue("contacts", contacts);
  return update;
}

}  // namespace

// The entry is built anew for each watcher, because it holds that watcher's own nickname and
// groups. If it does not fit a watcher's queue, PassOn reports this to `of`, with `cause` as the
// original message.
void LocalService::AnnouncePresence(ServiceSession& of, const Message& cause) {
  for (const auto& name : m_book.Watchers(of.UserId())) {
    if (auto session = Online(name)) PassOn(of, *session, cause, ContactUpdate(ContactEntry(name, of.UserId())));
  }
}

// Returns at once; the result arrives later in the callback, which holds the session weakly so
// that a running test does not keep it alive.
void LocalService::TestReachability(ServiceSession& of) {
  if (of.Reachable() == Reachability::No) return;
  // Copied, so the log names the address that was tested even if the session has changed or gone
  // by then.
  const std::string user = of.UserId();
  const std::string address = of.IpAddress() + ":" + std::to_string(of.DirectPort());
  // Numbered first, so the test this one replaces answers as a stale one.
  const std::uint64_t test = of.NextReachabilityTest();
  of.HoldReachabilityProbe(ReachabilityProbe::Start(
      m_io.get_executor(), of.IpAddress(), of.DirectPort(), m_settings.reachabilityTimeout,
      [this, weak = std::weak_ptr<ServiceSession>(of.shared_from_this()), test, user, address](bool open,
                                                                                             const std::string& why) {
        auto session = weak.lock();
        // A later test, or the end of the connection, makes this one moot.
        if (!session || !session->IsOpen() || !session->IsCurrentReachabilityTest(test)) return;
        Log("LOCAL_SERVICE: the direct port of '" + user + "' (" + address + ") is " + (open ? "open" : "closed") +
            ": " + why);
        // For example, -1 to 1 is a first result and stays quiet, 1 to 1 changes nothing, and 1 to
        // 0 is announced.
        const std::int32_t before = session->DirectOpen();
        session->SetTestedOpen(open);
        // The first result reaches friends with the next entry or address
        // they get (a friend that knows no result asks with "transfer");
        // a result that overturns an earlier one goes out at once.
        if (before != -1 && session->DirectOpen() != before) {
          AnnouncePresence(*session, Message("connectivity_test"));
        }
      }));
}

// Does nothing for a viewer who is off-line; the book keeps the change, and the next ContactList
// shows it.
void LocalService::SendContactUpdate(const std::string& viewer, const std::string& contact) {
  if (auto session = Online(viewer)) session->Deliver(ContactUpdate(ContactEntry(viewer, contact)));
}

// Sends one message per inviter, in the form HandleContactChange uses for a contact who is on-line
// when invited.
void LocalService::DeliverPendingInvitations(ServiceSession& to) {
  for (const auto& inviter : m_book.InvitersOf(to.UserId())) {
    Message invitation("contact_auth_request");
    auto contacts = std::make_shared<WireList>();
    AppendStringToList(*contacts, WireString(inviter));
    invitation.SetValue("contacts", contacts);
    to.Deliver(invitation);
  }
}

bool LocalService::AreFriends(const std::string& userId, const std::string& otherId) const {
  return m_book.AreFriends(userId, otherId);
}

}  // namespace localservice
