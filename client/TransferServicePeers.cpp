// Starting the transfer threads: the scheduler's pass and pruning on the
// timer thread, the direct download it starts, the connections the direct
// port hands over (a connect-back for an awaiting slot, a friend's direct
// download from this client), and the service's "passive_transfer" and
// "proxy_transfer_request". Downloads hold their (friend, kind) slot until
// their thread ends; uploads started on a peer's behalf are capped in all
// and per peer. Nothing starts while signed out, closing or stopping the
// transfers.
#include <ctime>

#include "base/Logger.h"
#include "client/AddressBoundUploadHost.h"
#include "client/TransferService.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "protocol/ClientController.h"
#include "protocol/ClientMessages.h"
#include "transfer/TransferTypes.h"

namespace {
// The relay's port when "proxy_transfer_request" gives none.
constexpr int kDefaultRelayPort = 7011;
}  // namespace

void TransferService::PruneTransferSlots() {
  if (m_pScheduler->Prune()) m_bXfersIdle = false;
  if (!m_pScheduler->HasAwaiting()) m_tPruneRequested = 0;
}

void TransferService::UpdateXfers() {
  if (!m_host.IsSignedIn() || !m_host.IsConnected()) return;
  if (m_host.IsClosing() || m_bStoppingTransfers.load()) return;
  Log("UpdateXfers invoked");
  // Set first: a change while the pass runs clears it again and is not lost.
  m_bXfersIdle = true;
  if (m_pScheduler->Pass()) m_bXfersIdle = false;
  if (m_pScheduler->HasAwaiting()) m_tPruneRequested = static_cast<std::int64_t>(std::time(nullptr));
}

bool TransferService::ReadPeerAddress(const std::string& userId, TransferScheduler::PeerAddress& out) {
  KyContactList* contacts = m_host.GetContactList();
  if (!contacts) return false;
  ContactInfo info;
  info.Reset(userId);
  if (!contacts->GetUserInfo(info)) return false;
  out.offline = info.status == KyContactList::kOffline;
  out.ip = info.ip;
  out.dataPort = info.data_port;
  out.open = info.open;
  return true;
}

bool TransferService::SendTransferRequest(TransferScheduler::Request request, const std::string& userId) {
  if (!m_host.IsConnected()) return false;
  switch (request) {
    case TransferScheduler::Request::kAddress:
      SendTransfer(&m_host.MessageSender(), userId);
      break;
    case TransferScheduler::Request::kConnectBack:
      SendPassiveTransfer(&m_host.MessageSender(), userId);
      break;
    case TransferScheduler::Request::kRelay:
      SendProxyTransferRequest(&m_host.MessageSender(), userId);
      break;
  }
  return true;
}

TransferThread::Setup TransferService::TransferSetup(TransferThreadHost& host,
                                            std::function<void(const TransferThread::Ending&)> onEnd) {
  MutexLock lock(m_transferTlsMutex);
  if (!m_bTransferTlsRead) {
    const std::string program = m_host.MessageSender().GetProgramDir();
    m_tlsServer = TlsContext::ForServer(program).context;
    m_tlsPeer = TlsContext::ForPeer(program).context;
    m_tlsRelay = TlsContext::ForRelay(program).context;
    m_bTransferTlsRead = true;
  }
  return TransferThread::Setup{
      {*m_pTransfers, host, m_transferRates}, m_tlsServer, m_tlsPeer, m_tlsRelay, m_options.exchangeLimits,
      std::move(onEnd)};
}

bool TransferService::StartDirectDownload(const TransferQueueKey& key, TransferSlots::Ticket ticket,
                                 const TransferScheduler::PeerAddress& peer) {
  if (!IsPort(peer.dataPort)) {
    Log("TRANSFER: the service gave " + key.user + " no usable direct port");
    return false;
  }
  return StartDownloadThread(key, ticket, TransferWay::kDirect,
                             {peer.ip, static_cast<std::uint16_t>(peer.dataPort), {}});
}

bool TransferService::StartDownloadThread(const TransferQueueKey& key, TransferSlots::Ticket ticket, TransferWay way,
                                 TransferThread::Endpoint endpoint) {
  // The thread's end is the slot's one release from here on.
  auto onEnd = [this, key, ticket, way](const TransferThread::Ending& ending) {
    OnDownloadThreadEnd(key, ticket, way, ending);
  };
  std::shared_ptr<TransferThread> thread =
      TransferThread::StartDownload(TransferSetup(m_host, std::move(onEnd)), key, way, std::move(endpoint));
  if (!thread) return false;
  m_threads.Add(thread->Name(), thread);
  return true;
}

void TransferService::OnDownloadThreadEnd(const TransferQueueKey& key, TransferSlots::Ticket ticket, TransferWay way,
                                 const TransferThread::Ending& ending) {
  // Sign-out and shutdown stop the threads: no failure of the friend's.
  const bool stopping = m_host.IsClosing() || m_bStoppingTransfers.load();
  // The scheduler hears of the end before the slot is free, so that no
  // pass starts the next thread without the friend's delay.
  if (!stopping) {
    m_pScheduler->OnDownloadEnded(key.user, ending.end);
    // A connection to the friend's address, or from it, failed: the next
    // pass asks the service for it again. A pause, a cancel or a change in
    // the queue says nothing of the way; the relay's says nothing of the friend's address.
    if (IsNetworkFailure(ending.end) && way != TransferWay::kRelay) ForgetPeerAddress(key.user);
  }
  m_transferSlots.Release(key, ticket);
  if (!stopping && m_pTransfers->Queue().PickNextEntry(key)) m_bXfersIdle = false;
}

void TransferService::ForgetPeerAddress(const std::string& userId) {
  if (KyContactList* contacts = m_host.GetContactList()) {
    if (!contacts->ResetContactField(userId, KyContactList::kColIp)) {
      Log("TRANSFER: the address of " + userId + " could not be forgotten");
    }
  }
  m_host.ResetContactOpenFlag(userId);
}

bool TransferService::StartPeerUpload(const std::string& capKey, const std::string& userId, TransferWay way,
                             TransferThread::Endpoint endpoint, std::shared_ptr<TransferThreadHost> host) {
  if (!m_peerThreadCaps.Take(capKey)) {
    Log("TRANSFER: too many uploads for " + LogExcerpt(capKey) + " or in all; the " +
        TransferThreadName(true, way, userId) + " thread is not started");
    return false;
  }
  TransferThreadHost& threadHost = host ? *host : static_cast<TransferThreadHost&>(m_host);
  // The end holds the host: it lives as long as the thread.
  auto onEnd = [this, capKey, userId, way, host](const TransferThread::Ending& ending) {
    m_peerThreadCaps.Release(capKey);
    // A connect-back that could not reach the friend's address: that address is dead.
    if (way == TransferWay::kPassive && !ending.connected && IsNetworkFailure(ending.end) &&
        !m_host.IsClosing() && !m_bStoppingTransfers.load()) {
      Log("TRANSFER: the connect-back to " + LogExcerpt(userId) + " failed; its address is asked for again");
      ForgetPeerAddress(userId);
    }
  };
  std::shared_ptr<TransferThread> thread =
      TransferThread::StartUpload(TransferSetup(threadHost, std::move(onEnd)), userId, way, std::move(endpoint));
  if (!thread) {
    m_peerThreadCaps.Release(capKey);
    return false;
  }
  m_threads.Add(thread->Name(), thread);
  return true;
}

bool TransferService::OnDirectConnection(platform::TcpSocket socket, const std::string& peerAddress) {
  if (!m_host.IsSignedIn() || m_host.IsClosing() || m_bStoppingTransfers.load()) return false;
  auto host = std::make_shared<AddressBoundUploadHost>(
      m_host, peerAddress, [this](const std::string& user, const std::string& address) {
        return !user.empty() && IsServiceGivenAddress(user, address);
      });
  return StartPeerUpload(peerAddress, "", TransferWay::kDirect, {"", 0, std::move(socket)}, std::move(host));
}

bool TransferService::OnLowConnect(platform::TcpSocket socket, const std::string& peerAddress,
                                   const TransferQueueKey& key) {
  if (!m_host.IsSignedIn() || m_host.IsClosing() || m_bStoppingTransfers.load()) return false;
  if (m_pTransfers->Queue().GetQueueLength(key) == -1) {
    Log("TRANSFER: nothing is queued from " + key.user + " any more; the connect-back is closed");
    return false;
  }
  m_pScheduler->OnConnected(key);
  // The listener filled the slot and hands it on: nobody else can empty it meanwhile.
  return StartDownloadThread(key, m_transferSlots.TicketOf(key), TransferWay::kPassive, {"", 0, std::move(socket)});
}

void TransferService::OnPassiveTransfer(const std::string& userId) {
  if (!m_host.IsSignedIn() || m_host.IsClosing() || m_bStoppingTransfers.load()) {
    Log("TRANSFER: signed out or closing; the connect-back asked by " + LogExcerpt(userId) + " is not made");
    return;
  }
  TransferScheduler::PeerAddress peer;
  if (!ReadPeerAddress(userId, peer) || peer.ip.empty() || !IsPort(peer.dataPort)) {
    Log("TRANSFER: " + LogExcerpt(userId) + " asks for a connect-back but is no friend with a known address");
    return;
  }
  StartPeerUpload(userId, userId, TransferWay::kPassive,
                  {peer.ip, static_cast<std::uint16_t>(peer.dataPort), {}}, nullptr);
}

void TransferService::OnProxyTransferRequest(const std::string& userId, std::int32_t role, const std::string& proxyHost,
                                    std::int32_t proxyPort) {
  const int port = proxyPort == 0 ? kDefaultRelayPort : proxyPort;
  if (!IsPort(port) || proxyHost.empty()) {
    Log("TRANSFER: a relayed transfer with " + LogExcerpt(userId) + " names no usable relay; ignored");
    return;
  }
  if (!m_host.IsSignedIn() || m_host.IsClosing() || m_bStoppingTransfers.load()) {
    Log("TRANSFER: signed out or closing; the relayed transfer with " + LogExcerpt(userId) + " is not made");
    return;
  }
  TransferThread::Endpoint relay{proxyHost, static_cast<std::uint16_t>(port), {}};
  if (role == 0) {
    TransferScheduler::PeerAddress peer;
    if (!ReadPeerAddress(userId, peer)) {
      Log("TRANSFER: " + LogExcerpt(userId) + " is no friend; no relayed upload");
      return;
    }
    StartPeerUpload(userId, userId, TransferWay::kRelay, std::move(relay), nullptr);
    return;
  }
  // Album items come first on a relay, then files; only a slot this client opened for the relay.
  for (int kind : {kTransferKindAlbumItem, kTransferKindFile}) {
    const TransferQueueKey key{userId, kind};
    if (m_pTransfers->Queue().GetQueueLength(key) == -1) continue;
    const TransferSlots::Ticket ticket =
        m_transferSlots.Fill(key, TransferThreadName(false, TransferWay::kRelay, userId));
    if (!ticket) continue;
    m_pScheduler->OnConnected(key);
    if (!StartDownloadThread(key, ticket, TransferWay::kRelay, std::move(relay))) m_transferSlots.Release(key, ticket);
    return;
  }
  Log("TRANSFER: this client asked for no relayed transfer from " + LogExcerpt(userId) + "; ignored");
}
