/*
 * Runs one client connection from TLS handshake to close as a chain of asynchronous steps. Bytes
 * read go through the framer, and whole blocks are decoded and dispatched: sign-in first, then
 * scripted replies, then the session's own answers, then the service's handling between clients.
 * Outgoing messages pass through one byte-counted queue that a single write at a time drains. The
 * pending handlers hold a shared pointer to the session, so it must be owned by one before it is
 * started. Closing sets a flag that the read, write and delivery paths check.
 */
#include "tools/local-service/ServiceSession.h"

#include <boost/asio/write.hpp>
#include <algorithm>
#include <utility>

#include "base/Logger.h"
#include "protocol/WireAccess.h"
#include "protocol/WireCodec.h"
#include "protocol/WireExceptions.h"
#include "protocol/WireMap.h"
#include "tools/local-service/LocalService.h"
#include "tools/local-service/ReachabilityProbe.h"

namespace localservice {

namespace {

constexpr std::size_t kMaxClientTextBytes = 64;

}  // namespace

ServiceSession::ServiceSession(LocalService& service, tcp::socket socket, boost::asio::ssl::context& context)
    : m_service(service),
      m_stream(std::move(socket), context),
      m_loginTimer(m_stream.get_executor()),
      m_framer(service.Settings().maxBlockPayload) {
  // The error_code form does not throw when the peer has already gone; the address then stays
  // empty.
  boost::system::error_code ec;
  auto remote = m_stream.lowest_layer().remote_endpoint(ec);
  if (!ec) m_strIp = remote.address().to_string();
}

void ServiceSession::Start() {
  // One timer covers both the handshake and the sign-in, so a client that stalls in either is
  // dropped.
  m_loginTimer.expires_after(m_service.Settings().loginTimeout);
  m_loginTimer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    // Cancelling cannot recall a handler that is already queued with success, so the user id is
    // checked as well: a sign-in that came just in time is not closed.
    if (!ec && self->m_strUserId.empty()) self->Close("no sign-in in time");
  });
  m_stream.async_handshake(boost::asio::ssl::stream_base::server,
                           [self = shared_from_this()](const boost::system::error_code& ec) { self->OnHandshake(ec); });
}

void ServiceSession::OnHandshake(const boost::system::error_code& ec) {
  if (ec) {
    Close("handshake failed: " + ec.message());
    return;
  }
  StartRead();
}

void ServiceSession::StartRead() {
  if (m_bClosed) return;
  m_stream.async_read_some(boost::asio::buffer(m_readChunk),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t bytes) {
                             self->OnRead(ec, bytes);
                           });
}

void ServiceSession::OnRead(const boost::system::error_code& ec, std::size_t bytes) {
  if (m_bClosed) return;
  if (ec) {
    Close("read ended: " + ec.message());
    return;
  }
  // A read may end inside a block or bring several. The framer keeps the unfinished rest, and the
  // loop takes out whole blocks until it needs more bytes.
  m_framer.Append(m_readChunk, bytes);
  std::string block;
  for (;;) {
    auto result = m_framer.Next(block);
    if (result == BlockFramer::Result::kTooBig) {
      Close("block too big: " + std::to_string(m_framer.LastPayloadLength()));
      return;
    }
    if (result == BlockFramer::Result::kNeedMore) break;
    // Silent mode still reads and frames the input but drops the blocks undecoded, so no sign-in
    // happens and the login timer ends the connection.
    if (m_service.Settings().silent) continue;
    try {
      OnMessage(deserialize_message(block)->GetMessage());
    } catch (const std::exception& e) {
      Close(std::string("bad block: ") + e.what());
      return;
    }
    // Handling a message can close the session, by a signoff or a full send queue; blocks left in
    // the framer are then not handled.
    if (m_bClosed) return;
  }
  StartRead();
}

// A field that is missing or of another type leaves the earlier value in place, so a message may
// bring just what changed.
void ServiceSession::ReadConnectivity(const Message& message) {
  if (auto* port = message.Find("direct_port"); port && port->TypeId() == WireValue::kLong) {
    m_nDirectPort = GetLongInstance(port).GetValue();
  }
  if (auto* port = message.Find("http_port"); port && port->TypeId() == WireValue::kLong) {
    m_nHttpPort = GetLongInstance(port).GetValue();
  }
  // The sign-in brings the versions, the presence the installation's uuid;
  // short texts only, since they go to every friend.
  for (auto [name, text] : {std::pair{"version", &m_strVersion}, std::pair{"full_version", &m_strFullVersion},
                            std::pair{"uuid", &m_strUuid}}) {
    if (auto* value = message.Find(name); value && value->TypeId() == WireValue::kString) {
      *text = GetStringInstance(value).GetString().substr(0, kMaxClientTextBytes);
    }
  }
}

void ServiceSession::OnLogin(const Message& message) {
  const Accounts& accounts = m_service.GetAccounts();
  std::string userId;
  std::string sessionId;
  bool accepted = false;
  // "signon" compares the password field with the stored hash and issues a session; "c_login" must
  // show a token the service accepts for that user and goes on with the existing session. An
  // exception from reading a field counts as a refusal.
  try {
    userId = message.GetString("username").GetString();
    const Account* account = accounts.Find(userId);
    if (message.GetName() == "signon") {
      accepted = account && message.GetString("password").GetString() == account->passwordHash;
      if (accepted) sessionId = m_service.IssueSession(userId);
    } else {
      accepted = account && m_service.CheckSession(userId, message.GetString("token").GetString());
      if (accepted) sessionId = m_service.SessionOf(userId);
    }
  } catch (const std::exception&) {
    accepted = false;
  }
  if (!accepted) {
    Log("LOCAL_SERVICE: sign-in refused for " + userId);
    // A refusal leaves the connection open and the login timer running, so the client may try
    // again within the time that is left.
    Deliver(Message("auth_failed"));
    return;
  }
  // The user id and the ports are set before the service hears of the sign-in, since it is handed
  // this session and can read them from it. The auth_ok is queued ahead of the pending
  // invitations, and the queue keeps that order.
  m_strUserId = userId;
  m_loginTimer.cancel();
  ReadConnectivity(message);
  m_service.SignedIn(shared_from_this());
  Message ok("auth_ok");
  ok.SetString("password_hash", accounts.Find(userId)->passwordHash);
  ok.SetString("session_id", sessionId);
  ok.SetLong("ping_interval", m_service.Settings().pingIntervalSeconds);
  Deliver(ok);
  m_service.DeliverPendingInvitations(*this);
  m_service.TestReachability(*this);
}

void ServiceSession::HoldReachabilityProbe(std::shared_ptr<ReachabilityProbe> probe) {
  if (m_probe) m_probe->Cancel("a newer test of the port began");
  m_probe = std::move(probe);
}

Reachability ServiceSession::Reachable() const {
  const auto& switches = m_service.Settings().reachable;
  const auto found = switches.find(m_strUserId);
  return found == switches.end() ? Reachability::Test : found->second;
}

// The user's switch wins over a test result. With no switch set, the value is -1 until a test
// reports, then 1 or 0.
std::int32_t ServiceSession::DirectOpen() const {
  switch (Reachable()) {
    case Reachability::Yes:
      return 1;
    case Reachability::No:
      return 0;
    case Reachability::Test:
      break;
  }
  return m_nTestedOpen;
}

void ServiceSession::OnMessage(const Message& message) {
  const std::string& name = message.GetName();
  if (name == "signon" || name == "c_login") {
    if (!m_strUserId.empty()) {
      // One connection is one user for its whole life: another sign-in on it
      // would leave its first user's session and presence behind.
      Log("LOCAL_SERVICE: another sign-in on the connection of '" + m_strUserId + "' refused");
      Deliver(Message("auth_failed"));
      return;
    }
    OnLogin(message);
    return;
  }
  if (m_strUserId.empty()) {
    Log("LOCAL_SERVICE: '" + name + "' before sign-in ignored");
    return;
  }
  bool replaced = false;
  // Scripts apply after sign-in and before the built-in handling. A replacing rule for "signoff"
  // thus sends its reply and leaves the connection open.
  for (const auto& reply : m_service.Script().RepliesFor(name, replaced)) Deliver(reply);
  if (replaced) return;
  if (name == "ping") {
    Deliver(Message("pong"));
  } else if (name == "contact_list") {
    Deliver(m_service.ContactList(m_strUserId));
  } else if (name == "presence_update") {
    ReadConnectivity(message);
    if (auto* status = message.Find("available_status"); status && status->TypeId() == WireValue::kLong) {
      m_bAvailable = GetLongInstance(status).GetValue() != 0;
    }
    m_service.AnnouncePresence(*this, message);
  } else if (name == "connectivity_test") {
    // The client's ports may have changed (a port mapping came or went).
    ReadConnectivity(message);
    m_service.TestReachability(*this);
  } else if (name == "signoff") {
    Close("signed off");
  } else if (m_service.HandleBetweenClients(*this, message)) {
    // answered or passed on in its own form
  } else if (message.Find("to")) {
    m_service.Relay(*this, message);
  } else {
    Log("LOCAL_SERVICE: '" + name + "' not handled");
  }
}

void ServiceSession::Deliver(const Message& message) {
  if (m_bClosed) return;
  std::string bytes = WireMap(message).Serialize();
  // The count includes the message being written until its write completes. With a limit of 1000
  // and 900 queued, 100 more bytes fit and 101 close the connection.
  if (m_nQueuedBytes + bytes.size() > m_service.Settings().maxQueuedBytes) {
    Close("client too slow; send queue full");
    return;
  }
  Enqueue(std::move(bytes));
}

bool ServiceSession::Offer(const Message& message) {
  if (m_bClosed) return false;
  std::string bytes = WireMap(message).Serialize();
  const auto& settings = m_service.Settings();
  // The smaller of the two limits applies, so a relay share set above the whole queue's limit
  // cannot let other users push it past that. With limits of 400 and 1000 and 350 queued, an offer
  // of 60 bytes is turned down while a delivery of 60 still goes in.
  if (m_nQueuedBytes + bytes.size() > std::min(settings.maxRelayQueuedBytes, settings.maxQueuedBytes)) return false;
  Enqueue(std::move(bytes));
  return true;
}

void ServiceSession::Enqueue(std::string bytes) {
  m_nQueuedBytes += bytes.size();
  m_queue.push_back(std::move(bytes));
  StartWrite();
}

void ServiceSession::StartWrite() {
  // Asio allows one composed write on a stream at a time. The front string has to stay in place
  // until the handler runs: appending to a deque does not move it, and closing does not clear the
  // queue.
  if (m_bWriting || m_queue.empty() || m_bClosed) return;
  m_bWriting = true;
  boost::asio::async_write(m_stream, boost::asio::buffer(m_queue.front()),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                             self->m_bWriting = false;
                             if (ec) {
                               self->Close("write failed: " + ec.message());
                               return;
                             }
                             self->m_nQueuedBytes -= self->m_queue.front().size();
                             self->m_queue.pop_front();
                             self->StartWrite();
                           });
}

void ServiceSession::Close(const std::string& reason) {
  if (m_bClosed) return;
  // Set before the calls below, so that a delivery or another close that comes back from them does
  // nothing. Closing the socket ends the pending read and write, whose handlers may call this
  // again. Messages still queued are not sent.
  m_bClosed = true;
  Log("LOCAL_SERVICE: closing connection of '" + m_strUserId + "': " + reason);
  m_loginTimer.cancel();
  if (m_probe) m_probe->Cancel("the client's connection closed");
  boost::system::error_code ignored;
  m_stream.lowest_layer().close(ignored);
  // The service hears of the end only for a session that had signed in.
  if (!m_strUserId.empty()) m_service.Gone(*this);
}

}  // namespace localservice
