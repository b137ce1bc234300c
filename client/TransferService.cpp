// The transfer service's life: made with the client, its ports bound at
// start-up, its timer steps, and its part of sign-out and shutdown.
#include "client/TransferService.h"

#include "base/Logger.h"

TransferService::TransferService(TransferServiceHost& host, Options options)
    : m_host(host),
      m_options(std::move(options)),
      m_portRefusals("Listeners: refused on the transfer ports", PortRefusalNames(),
                     m_options.listenerLimits.logInterval),
      m_pTransfers(std::make_unique<TransferManager>(host)) {
  // The service starts the transfer threads on the direct port's connections; it outlives its listeners.
  if (!m_options.peerConnections) {
    m_options.peerConnections = std::shared_ptr<PeerConnectionSink>(std::shared_ptr<void>(), this);
  }
  if (!m_options.httpConnections) {
    m_options.httpConnections = std::shared_ptr<HttpConnectionSink>(std::shared_ptr<void>(), this);
  }
  if (!m_options.steadyClock) m_options.steadyClock = [] { return std::chrono::steady_clock::now(); };
  m_pScheduler = std::make_unique<TransferScheduler>(m_pTransfers->Queue(), m_transferSlots, *this,
                                                     m_options.steadyClock, m_options.transferSchedule);
}

TransferService::~TransferService() {
  CloseListeningSockets();
  JoinThreads();
}

bool TransferService::Start() { return CreateListeningSockets(); }

void TransferService::Pulse(std::int64_t now, bool schedule) {
  // The transfer queue is saved a few seconds after an entry came or went, else at most every 300 s.
  m_pTransfers->Pulse(now);
  if (m_tPruneRequested.load() != 0) PruneTransferSlots();
  if (!m_bXfersIdle.load() && schedule) UpdateXfers();
}

bool TransferService::StopAllTransfers() {
  m_bStoppingTransfers = true;
  m_threads.StopAll();
  const bool stopped = m_threads.WaitFor(m_options.threadWaitLimit);
  if (!stopped) {
    Log("Transfers: some transfer threads did not stop within " + std::to_string(m_options.threadWaitLimit.count()) +
        " ms");
  }
  m_pTransfers->SaveAndClear();
  return stopped;
}

void TransferService::Stop() {
  StopAllTransfers();
  JoinThreads();
}

void TransferService::JoinThreads() {
  m_threads.StopAll();
  if (m_threads.WaitFor(std::chrono::milliseconds(0))) return;
  // Their sockets' waits end at once on a stop; what is left is a block of disk work.
  Log("Transfers: waiting for the transfer threads to end before their service goes");
  m_threads.Wait();
  Log("Transfers: every transfer thread has ended");
}

void TransferService::Resume() {
  m_bStoppingTransfers = false;
  m_threads.Reopen();
}

void TransferService::ExpectSignInConnectivityTest() {
  m_bDirectPortOpen = false;
  m_nConnectivityTestsAsked = 1;
}
