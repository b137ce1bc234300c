// The transfer ports: binding them at start-up, closing them at shutdown,
// and what a connection on the direct port is let do once its opening has
// been read. The handlers run on the listeners' thread (PeerListeners.h).
//
// Byte 0 (the service's connectivity test) is answered to anyone, but sets
// the direct-port-open flag only for a test this client asked for. A
// LOW_CONNECT is taken only from the address the service gave for its user
// and only into a slot this client opened for that user; a direct download
// only from the address the service gave for a friend on line. Anyone can
// connect at will: what is refused is counted (m_portRefusals), and only
// what is taken gets a line of its own.
#include "base/Logger.h"
#include "client/TransferService.h"
#include "peers/ContactAddresses.h"
#include "protocol/ClientController.h"
#include "protocol/ClientMessages.h"
#include "settings/AppSettings.h"

namespace {
// Unanswered tests counted at most: a service that never tests leaves no store of them for strangers.
constexpr int kMaxAskedTests = 2;
}  // namespace

bool TransferService::CreateListeningSockets() {
  if (m_pListeners) return true;
  PeerListeners::Handlers handlers;
  handlers.isFriendAddress = [addresses = m_host.GetContactAddresses()](const std::string& address) {
    return addresses->IsOnlineAddress(address);
  };
  handlers.connectivityTest = [this](const std::string& address) { OnConnectivityTest(address); };
  handlers.peerOpening = [this](AcceptedOpening opening) { OnAcceptOnListening(std::move(opening)); };
  handlers.httpRequest = [sink = m_options.httpConnections](platform::TcpSocket socket, const std::string& address,
                                                            const HttpPortRequest::Encrypted& request) {
    sink->OnHttpRequest(std::move(socket), address, request);
  };
  AppSettings* settings = m_host.GetAppSettings();
  if (!settings) {
    Log("Listeners: no settings; the transfer ports are not opened");
    return false;
  }
  auto listeners = std::make_unique<PeerListeners>(m_options.listenerLimits, std::move(handlers));
  PeerListeners::Ports wanted;
  wanted.direct = settings->GetDirectPort();
  wanted.http = settings->GetHttpPort();
  PeerListeners::Ports bound;
  if (!listeners->Open(wanted, settings->GetFixedPorts(), bound)) {
    Log("Listeners: the transfer ports could not be opened");
    return false;
  }
  m_host.RememberPreviousPorts(wanted.direct, wanted.http);
  // Sign-in and presence messages announce these.
  settings->SetDirectPort(bound.direct);
  settings->SetHttpPort(bound.http);
  m_pListeners = std::move(listeners);
  Log("Listeners: direct port " + std::to_string(bound.direct) + ", HTTP port " + std::to_string(bound.http));
  return true;
}

void TransferService::CloseListeningSockets() {
  if (!m_pListeners) return;
  m_pListeners->Close();
  m_pListeners.reset();
  m_portRefusals.Flush();
  Log("Listeners: the transfer ports are closed");
}

void TransferService::AskConnectivityTest() {
  m_bDirectPortOpen = false;
  int asked = m_nConnectivityTestsAsked.load();
  while (asked < kMaxAskedTests && !m_nConnectivityTestsAsked.compare_exchange_weak(asked, asked + 1)) {
  }
  SendConnectivityTest(&m_host.MessageSender(), m_host.MessageSender().GetDirectPort(),
                       m_host.MessageSender().GetHttpPort());
}

std::vector<std::string> TransferService::PortRefusalNames() {
  return {
      "connectivity tests this client did not ask for (answered, the direct-port-open flag unchanged)",
      "connections while signed out",
      "direct downloads from an address the service gave for no friend on line",
      "LOW_CONNECTs from another address than the service gave for their user",
      "LOW_CONNECTs of a user this client asked for no connect-back",
      "file requests that do not decrypt under this session's key",
  };
}

void TransferService::OnConnectivityTest(const std::string& address) {
  int asked = m_nConnectivityTestsAsked.load();
  while (asked > 0 && !m_nConnectivityTestsAsked.compare_exchange_weak(asked, asked - 1)) {
  }
  if (asked == 0) {
    m_portRefusals.Count(kUnaskedTest);
    return;
  }
  m_bDirectPortOpen = true;
  Log("Incoming connectivity test (from server) from " + address);
  Log("Listeners: the direct port is open");
}

bool TransferService::IsServiceGivenAddress(const std::string& userId, const std::string& address) const {
  const std::shared_ptr<const ContactAddresses> addresses = m_host.GetContactAddresses();
  return userId.empty() ? addresses->IsOnlineAddress(address) : addresses->IsAddressOf(userId, address);
}

void TransferService::OnAcceptOnListening(AcceptedOpening opening) {
  const std::string& address = opening.peerAddress;
  if (m_host.IsClosing()) {
    Log("Listeners: closing; the connection from " + address + " is closed");
    return;
  }
  if (!m_host.IsSignedIn()) {
    m_portRefusals.Count(kSignedOut);
    return;
  }
  if (opening.opening == transferwire::Opening::NormalConnect) {
    if (!IsServiceGivenAddress("", address)) {
      m_portRefusals.Count(kNoFriendsAddress);
      return;
    }
    Log("Normal Connect from " + address);
    if (!m_options.peerConnections->OnDirectConnection(std::move(opening.socket), address)) {
      Log("Listeners: the direct connection from " + address + " was not taken");
    }
    return;
  }
  if (!IsServiceGivenAddress(opening.userId, address)) {
    m_portRefusals.Count(kOtherAddress);
    return;
  }
  const std::optional<TransferQueueKey> key = m_transferSlots.FillPassiveDownload(opening.userId);
  if (!key) {
    m_portRefusals.Count(kNoConnectBack);
    return;
  }
  const std::string user = LogExcerpt(opening.userId);
  Log("Low connect from " + user + " at " + address);
  const TransferSlots::Ticket ticket = m_transferSlots.TicketOf(*key);
  if (!m_options.peerConnections->OnLowConnect(std::move(opening.socket), address, *key)) {
    m_transferSlots.Release(*key, ticket);
    Log("Listeners: the connect-back of " + user + " was not taken; its slot is empty again");
  }
}
