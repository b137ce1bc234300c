#pragma once
// The transfers of the client, in one object: the queue and history
// (TransferManager), the bandwidth keys, the connection slots and the
// scheduler that fills them, the caps on threads started on peers' behalf,
// the HTTP port's request gate and the pages' waits for HTTP addresses, the
// transfer threads' TLS contexts, and the transfer ports' listeners. KyCore
// owns it first among its subsystems and reaches it through Start (the
// ports), Pulse (the timer's transfer steps) and the two stops of the
// shutdown order; the service reaches the rest of the client only through
// TransferServiceHost.
//
// Split by concern: TransferService.cpp (construction, Start, Pulse, the
// stops), TransferServicePeers.cpp (the scheduler's side and the transfer
// threads' start), TransferServiceHttp.cpp (files over HTTP),
// TransferServiceListeners.cpp (the transfer ports and what their
// connections are let do).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/HttpAddressWaiters.h"
#include "client/HttpConnectionSink.h"
#include "client/OwnedThreads.h"
#include "client/PeerConnectionSink.h"
#include "client/PeerListeners.h"
#include "client/PeerThreadCaps.h"
#include "client/TransferServiceHost.h"
#include "base/LogTally.h"
#include "platform/Mutex.h"
#include "transfer/HttpRequestGate.h"
#include "transfer/HttpUploadThread.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferRates.h"
#include "transfer/TransferScheduler.h"
#include "transfer/TransferSlots.h"
#include "transfer/TransferThread.h"

class TransferService : public TransferScheduler::Controller,
                        public PeerConnectionSink,
                        public HttpConnectionSink {
 public:
  // The transfer threads started on peers' behalf (uploads), capped in all and per peer.
  static constexpr std::size_t kMaxPeerThreads = 32;
  static constexpr std::size_t kMaxPeerThreadsEach = 4;

  struct Options {
    // The longest wait for the transfer threads at sign-out.
    std::chrono::milliseconds threadWaitLimit{10000};
    // The longest wait of a page for the address of a friend's file over HTTP.
    std::chrono::milliseconds httpAddressWait{15000};
    HttpUploadThread::Limits httpUploadLimits;
    ExchangeLimits exchangeLimits;
    PeerListeners::Limits listenerLimits;
    TransferScheduler::Limits transferSchedule;
    TransferScheduler::Clock steadyClock;  // empty: std::chrono::steady_clock
    // Take the connections of the direct port and of the HTTP port; empty: the service itself.
    std::shared_ptr<PeerConnectionSink> peerConnections;
    std::shared_ptr<HttpConnectionSink> httpConnections;
  };

  TransferService(TransferServiceHost& host, Options options);
  ~TransferService() override;
  TransferService(const TransferService&) = delete;
  TransferService& operator=(const TransferService&) = delete;

  // --- The service's part of start-up, the timer and shutdown (TransferService.cpp).
  // Binds the transfer ports; false when they could not be bound (a fixed one taken).
  bool Start();
  // The timer's transfer steps: the queue saved when due, the slots pruned,
  // and a pass of the scheduler when something may start (schedule: the
  // client has run long enough for transfers).
  void Pulse(std::int64_t now, bool schedule);
  // Every transfer thread this service started stopped, waited for at most
  // Options::threadWaitLimit, the queue saved; no transfer starts until the
  // next sign-in (Resume). Other owners' threads are left alone.
  // False when some did not stop in time (they are logged and go on ending).
  bool StopAllTransfers();
  // Shutdown's first step: StopAllTransfers, then the threads still running
  // are waited for to their end, since they use this service and its host.
  void Stop();
  // Shutdown's later step: the transfer ports closed.
  void StopListeners() { CloseListeningSockets(); }
  // Stops the threads and waits for them without a limit (the owner's destructor).
  void JoinThreads();
  // A new sign-in lets transfers start again.
  void Resume();

  TransferManager& Manager() { return *m_pTransfers; }
  TransferRates& TransferBandwidth() { return m_transferRates; }
  TransferSlots& GetTransferSlots() { return m_transferSlots; }
  TransferScheduler& Scheduler() { return *m_pScheduler; }
  bool IsStoppingTransfers() const { return m_bStoppingTransfers.load(); }
  // Something may start: the scheduler looks at the queue at its next turn.
  void WakeXfers() { m_bXfersIdle = false; }
  bool AreXfersIdle() const { return m_bXfersIdle.load(); }
  std::size_t PeerThreadsRunning() const { return m_peerThreadCaps.Running(); }

  // --- Starting the transfer threads (TransferServicePeers.cpp).
  // PeerConnectionSink: the connections the direct port accepted, on the listeners' thread.
  bool OnDirectConnection(platform::TcpSocket socket, const std::string& peerAddress) override;
  bool OnLowConnect(platform::TcpSocket socket, const std::string& peerAddress, const TransferQueueKey& key) override;
  // TransferScheduler::Controller, on the timer thread.
  bool ReadPeerAddress(const std::string& userId, TransferScheduler::PeerAddress& out) override;
  bool OwnDirectPortOpen() override { return IsDirectPortOpen(); }
  bool SendTransferRequest(TransferScheduler::Request request, const std::string& userId) override;
  bool StartDirectDownload(const TransferQueueKey& key, TransferSlots::Ticket ticket,
                           const TransferScheduler::PeerAddress& peer) override;
  // A connection to or from the friend failed, or a connect-back could not reach it: its address and
  // open flag are asked for again (its slot is its thread's).
  void ForgetPeerAddress(const std::string& userId);
  // The timer's steps (9, 10); tests without the timer thread turn them.
  void PruneTransferSlots();
  void UpdateXfers();
  // The service's "passive_transfer" and "proxy_transfer_request".
  void OnPassiveTransfer(const std::string& userId);
  void OnProxyTransferRequest(const std::string& userId, std::int32_t role, const std::string& proxyHost,
                              std::int32_t proxyPort);

  // --- Files over HTTP (TransferServiceHttp.cpp). Blocks its (web) thread
  // until the service names where the friend's file of the query can be
  // fetched, at most Options::httpAddressWait; "" when no answer came.
  std::string HTTPTransferResponseWait(const std::string& friendId, const std::string& query);
  // HttpConnectionSink: a file request of the HTTP transfer port, on the listeners' thread.
  bool OnHttpRequest(platform::TcpSocket socket, const std::string& peerAddress,
                     const HttpPortRequest::Encrypted& request) override;
  // A request of the HTTP port or the relay, decrypted with this session's
  // key: admitted when its vector is new and it names a friend whose
  // connection it came on (isConnectionOf, from the contacts in memory;
  // origin names that connection in the log); logged when not, but counted
  // when it does not decrypt and came fromAnyone (the HTTP port's requests,
  // which anyone can send at will).
  std::optional<HttpPortRequest::Request> AdmitHttpRequest(
      const HttpPortRequest::Encrypted& encrypted, std::string origin,
      std::function<bool(const ContactAddresses& addresses, const std::string& user)> isConnectionOf,
      bool fromAnyone);
  // A request relayed for userId (the service's "from"): served only when it names userId.
  void OnHttpProxyTransferRequest(const std::string& userId, const std::string& proxyHost, std::int32_t proxyPort,
                                  const std::string& query);
  void OnHttpQueryResult(const std::string& origTo, const std::string& origQuery, const std::string& address);

  // --- The transfer ports (TransferServiceListeners.cpp). False when the
  // ports could not be bound (a fixed one taken): start-up then fails.
  bool CreateListeningSockets();
  void CloseListeningSockets();
  // A LOW_CONNECT or a direct download whose opening was read, on the listeners' thread.
  void OnAcceptOnListening(AcceptedOpening opening);
  // Byte 0 on the direct port: the flag is set only for a test this client asked for.
  void OnConnectivityTest(const std::string& address);
  // Clears the direct-port-open flag and asks the service to test the ports
  // again; the test's byte 0 sets the flag once.
  void AskConnectivityTest();
  // A new connection: the service tests the ports its sign-in announces, and that one test may set the flag.
  void ExpectSignInConnectivityTest();
  // The ports changed on the gateway: the flag is cleared until a test sets it again.
  void ClearDirectPortOpen() { m_bDirectPortOpen = false; }
  bool IsDirectPortOpen() const { return m_bDirectPortOpen.load(); }
  // The service gave address for the user, or (user empty) for a friend on
  // line; from the host's contacts in memory, so the listeners never wait for the database.
  bool IsServiceGivenAddress(const std::string& userId, const std::string& address) const;

 private:
  // What is refused of the transfer ports' connections once the listeners
  // have read their openings or request heads. Anyone can open them at will:
  // counted (m_portRefusals), not logged one by one.
  enum PortRefusal : std::size_t {
    kUnaskedTest,
    kSignedOut,
    kNoFriendsAddress,
    kOtherAddress,
    kNoConnectBack,
    kUndecryptable,
  };
  static std::vector<std::string> PortRefusalNames();

  // What every transfer thread is started with; onEnd is the thread's end.
  TransferThread::Setup TransferSetup(TransferThreadHost& host,
                                      std::function<void(const TransferThread::Ending&)> onEnd);
  // A download thread's end: its slot (ticket) emptied, the scheduler told,
  // the next pass woken when work remains.
  void OnDownloadThreadEnd(const TransferQueueKey& key, TransferSlots::Ticket ticket, TransferWay way,
                           const TransferThread::Ending& ending);
  // Starts the download thread of key's slot (ticket), which holds its name; false (the slot still
  // the caller's) when it could not be started.
  bool StartDownloadThread(const TransferQueueKey& key, TransferSlots::Ticket ticket, TransferWay way,
                           TransferThread::Endpoint endpoint);
  // Starts an HTTP upload thread for user under the caps of threads started
  // on peers' behalf; start makes it with the setup given. what names the
  // request in the log.
  bool StartHttpUpload(const std::string& user, const std::string& what,
                       const std::function<std::shared_ptr<HttpUploadThread>(const HttpUploadThread::Setup&)>& start);
  // A TCP port number, as the service's messages give it.
  static bool IsPort(int port) { return port > 0 && port <= 65535; }
  // Starts an upload thread on a peer's behalf under the caps (capKey: the peer's address or id).
  bool StartPeerUpload(const std::string& capKey, const std::string& userId, TransferWay way,
                       TransferThread::Endpoint endpoint, std::shared_ptr<TransferThreadHost> host);
  TransferServiceHost& m_host;
  Options m_options;
  // The refusals (PortRefusal) of the transfer ports' connections; what is left is logged when the ports close.
  LogTally m_portRefusals;

  // Flags that the timer, web, protocol, listener and transfer threads read and set.
  std::atomic<bool> m_bXfersIdle{false};
  std::atomic<bool> m_bStoppingTransfers{false};
  std::atomic<bool> m_bDirectPortOpen{false};
  std::atomic<std::int64_t> m_tPruneRequested{0};
  // Connectivity tests asked for (at sign-in, AskConnectivityTest) whose byte 0 has not come.
  std::atomic<int> m_nConnectivityTestsAsked{0};

  // The queue, the history in memory and the control of the transfers, for
  // the whole process; the Database's history table writes from it, so it
  // outlives the Database (the service is destroyed after it).
  std::unique_ptr<TransferManager> m_pTransfers;
  TransferRates m_transferRates;
  TransferSlots m_transferSlots;
  std::unique_ptr<TransferScheduler> m_pScheduler;
  PeerThreadCaps m_peerThreadCaps{kMaxPeerThreads, kMaxPeerThreadsEach};
  // Which HTTP file requests are served, and the pages waiting for HTTP addresses.
  HttpRequestGate m_httpRequestGate;
  HttpAddressWaiters m_httpAddressWaiters;
  // The transfer threads' TLS contexts, read from the program folder at the first thread.
  Mutex m_transferTlsMutex;
  bool m_bTransferTlsRead GUARDED_BY(m_transferTlsMutex) = false;
  std::shared_ptr<const TlsContext> m_tlsServer GUARDED_BY(m_transferTlsMutex);
  std::shared_ptr<const TlsContext> m_tlsPeer GUARDED_BY(m_transferTlsMutex);
  std::shared_ptr<const TlsContext> m_tlsRelay GUARDED_BY(m_transferTlsMutex);
  // The transfer and HTTP upload threads this service started; their ends call back into it.
  OwnedThreads m_threads;
  // Last: its handlers use the members above, so it closes before they go.
  std::unique_ptr<PeerListeners> m_pListeners;
};
