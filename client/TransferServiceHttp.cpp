// Files over HTTP: the HTTP transfer port's requests (their heads read by
// the listeners) and the service's relayed requests, each served by an
// upload thread (HttpUploadThread) once it decrypts under this session's
// key, comes with a vector not seen before and names a friend whose own
// connection brought it (from the address the service gave for the friend,
// or relayed for the friend); and the pages' waits for the address of a
// friend's file, answered by the service's "http_transfer_request".
// Uploads started for a connection or a relayed request count against the
// caps of the threads started on peers' behalf.
#include "base/Logger.h"
#include "client/TransferService.h"
#include "peers/ContactAddresses.h"
#include "protocol/ClientMessages.h"
#include "transfer/RelayQueryCipher.h"

std::optional<HttpPortRequest::Request> TransferService::AdmitHttpRequest(
    const HttpPortRequest::Encrypted& encrypted, std::string origin,
    std::function<bool(const ContactAddresses& addresses, const std::string& user)> isConnectionOf,
    bool fromAnyone) {
  const std::string sessionId = m_host.GetSessionId();
  if (sessionId.empty()) {
    Log("HTTP.S.T: no session: a file request cannot be decrypted");
    return std::nullopt;
  }
  // The contacts from memory: the listeners' thread asks this too.
  const std::shared_ptr<const ContactAddresses> addresses = m_host.GetContactAddresses();
  HttpRequestGate::Origin from{
      std::move(origin), [addresses](const std::string& user) { return addresses->IsContact(user); },
      [addresses, isConnectionOf = std::move(isConnectionOf)](const std::string& user) {
        return isConnectionOf(*addresses, user);
      }};
  if (fromAnyone) from.undecryptable = [this] { m_portRefusals.Count(kUndecryptable); };
  return m_httpRequestGate.Admit(RelayQueryCipher::KeyForSession(sessionId), encrypted, from);
}

bool TransferService::OnHttpRequest(platform::TcpSocket socket, const std::string& peerAddress,
                                    const HttpPortRequest::Encrypted& encrypted) {
  if (!m_host.IsSignedIn() || m_host.IsClosing() || m_bStoppingTransfers.load()) {
    m_portRefusals.Count(kSignedOut);
    return false;
  }
  // As a LOW_CONNECT: the connection comes from the address the service gave for the friend it names.
  std::optional<HttpPortRequest::Request> request =
      AdmitHttpRequest(encrypted, "a connection from " + peerAddress,
                       [&peerAddress](const ContactAddresses& addresses, const std::string& user) {
                         return addresses.IsAddressOf(user, peerAddress);
                       },
                       true);
  if (!request) return false;
  const std::string user = request->user;
  return StartHttpUpload(user, "the request from " + peerAddress, [&](const HttpUploadThread::Setup& setup) {
    return HttpUploadThread::StartAccepted(setup, std::move(socket), peerAddress, std::move(*request));
  });
}

void TransferService::OnHttpProxyTransferRequest(const std::string& userId, const std::string& proxyHost,
                                        std::int32_t proxyPort, const std::string& query) {
  if (!m_host.IsSignedIn() || m_host.IsClosing() || m_bStoppingTransfers.load()) {
    Log("HTTP.S.T: signed out or closing; a relayed file request is not served");
    return;
  }
  const std::optional<HttpPortRequest::Encrypted> encrypted = HttpPortRequest::SplitRelayQuery(query);
  if (!encrypted || proxyHost.empty() || !IsPort(proxyPort)) {
    Log("HTTP.S.T: a relayed file request without a query of two pieces or a usable relay; ignored");
    return;
  }
  // The service names the asker of a relayed request: the request must name the same friend.
  std::optional<HttpPortRequest::Request> request =
      AdmitHttpRequest(*encrypted, "the relay's request for " + LogExcerpt(userId),
                       [&userId](const ContactAddresses&, const std::string& user) { return user == userId; },
                       false);
  if (!request) return;
  const std::string user = request->user;
  StartHttpUpload(user, "the relayed file request", [&](const HttpUploadThread::Setup& setup) {
    return HttpUploadThread::StartRelayed(setup, std::move(*request), proxyHost, static_cast<std::uint16_t>(proxyPort),
                                          encrypted->vector);
  });
}

bool TransferService::StartHttpUpload(
    const std::string& user, const std::string& what,
    const std::function<std::shared_ptr<HttpUploadThread>(const HttpUploadThread::Setup&)>& start) {
  if (!m_peerThreadCaps.Take(user)) {
    Log("HTTP.S.T: too many uploads for " + user + " or in all; " + what + " is not served");
    return false;
  }
  const HttpUploadThread::Setup setup{
      {*m_pTransfers, m_host, m_transferRates},
      [this](const std::string& path, int size) { return m_host.GetThumbnailPath(path, size); },
      m_options.httpUploadLimits,
      [this, user] { m_peerThreadCaps.Release(user); }};
  std::shared_ptr<HttpUploadThread> thread = start(setup);
  if (!thread) {
    m_peerThreadCaps.Release(user);
    return false;
  }
  m_threads.Add(thread->Name(), thread);
  return true;
}

std::string TransferService::HTTPTransferResponseWait(const std::string& friendId, const std::string& query) {
  const std::string key = friendId + "/" + query;
  const HttpAddressWaiters::WaitId wait = m_httpAddressWaiters.Begin(key);
  if (!m_host.IsConnected()) {
    m_httpAddressWaiters.Cancel(wait);
    Log("HTTPTransferResponseWait: not connected; no address for " + LogExcerpt(friendId));
    return "";
  }
  SendHttpTransferRequest(&m_host.MessageSender(), friendId, query);
  const std::string answer = m_httpAddressWaiters.Wait(wait, m_options.httpAddressWait);
  if (answer.empty()) {
    Log("HTTPTransferResponseWait: no answer for " + LogExcerpt(friendId) + " in time");
  } else {
    Log("HTTPTransferResponseWait:  query '" + LogExcerpt(query) + "' = " + LogExcerpt(answer));
  }
  return answer;
}

void TransferService::OnHttpQueryResult(const std::string& origTo, const std::string& origQuery,
                                        const std::string& address) {
  if (!m_httpAddressWaiters.Answer(origTo + "/" + origQuery, address)) {
    Log("Received late http query result from " + origTo + " query " + LogExcerpt(origQuery));
    return;
  }
  Log("Received http query result from " + origTo + " query " + LogExcerpt(origQuery));
}
