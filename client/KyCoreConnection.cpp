// The service connection: starting and stopping it with its threads
// "protocol" and "protocol_stopper", the server port rotation with its
// growing retry delay, the login once connected, and what the connection's
// end, a refused login, an ended session and the keep-alive answer do.
#include <cmath>

#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "peers/KyContactList.h"
#include "protocol/BlockProtocol.h"
#include "protocol/ClientMessages.h"
#include "protocol/ServerMessageHandlers.h"
#include "protocol/WireMap.h"
#include "settings/AppSettings.h"
#include "settings/UserStatistics.h"
#include "storage/Database.h"

namespace {

// The connection whose run this thread carries; null on every other thread.
thread_local const Halcor::BlockProtocol* t_pRunningConnection = nullptr;

constexpr double kMaxRetryDelay = 35.0;
// Connect waits this long for a connection it took down to end.
constexpr std::chrono::milliseconds kReconnectPause{500};
// A stop lets what is queued go out first ("signoff"), for at most this long.
constexpr std::chrono::milliseconds kSendDrainLimit{2000};
constexpr std::chrono::milliseconds kSendDrainPoll{5};

std::string Milliseconds(std::chrono::milliseconds duration) { return std::to_string(duration.count()) + " ms"; }

}  // namespace

void KyCore::LoadServiceAddress() {
  m_strServiceHost = RegistryText(kServiceHostKey, kDefaultServiceHost);
  const std::string ports = RegistryText(kServicePortsKey, "");
  if (ports.empty()) return;
  std::vector<int> table;
  if (!AppSettings::ParseServerPorts(ports, table) || !m_pSettings->SetServerPorts(table)) {
    Log("CONNECT: Ignoring the server port table \"" + ports + "\"; the usual ports are tried");
  }
}

bool KyCore::IsFromCurrentConnection() const {
  if (!t_pRunningConnection) return true;
  MutexLock lock(m_connectionMutex);
  return m_pConnection.get() == t_pRunningConnection;
}

void KyCore::DropConnection(const Halcor::BlockProtocol* connection) {
  std::shared_ptr<Halcor::BlockProtocol> dropped;
  std::shared_ptr<Halcor::Thread> thread;
  {
    MutexLock lock(m_connectionMutex);
    if (connection && m_pConnection.get() != connection) return;
    dropped = std::move(m_pConnection);
    thread = std::move(m_pProtocolThread);
  }
  // The connection may end here; never under the lock.
}

void KyCore::CancelLoginTimer() {
  if (auto connection = GetConnection()) connection->CancelTimer();
}

void KyCore::Connect() {
  Log("CONNECT: Entering Connect function");
  if (m_bConnected.load()) {
    Disconnect();
    // The old connection goes first; it may hold the service's session a moment longer.
    WaitThreadsFor(ConnectionThreads(kProtocolStopperThread), kReconnectPause);
  }
  Log("CONNECT: Server socket created");
  const int port = m_pSettings->GetServerPort();
  {
    MutexLock lock(m_retryMutex);
    if (m_nFirstPortOfCycle == 0) m_nFirstPortOfCycle = port;
  }
  StartProtocol(m_strServiceHost, port);
  Log("CONNECT: Leaving Connect function");
  m_bFirstConnectPending = false;
}

bool KyCore::StartProtocol(const std::string& host, int port) {
  // Only this controller's own threads count: tests run two clients in one process.
  if (!ConnectionThreads(kProtocolStopperThread).empty()) {
    Log("StartProtocol waiting for protocol_stopper thread to complete.");
    ThreadSet earlier = ConnectionThreads(kProtocolStopperThread);
    const ThreadSet protocol = ConnectionThreads(kProtocolThread);
    if (!protocol.empty()) Log("Note: protocol thread also still running, waiting for it too.");
    // One bound for both: the stopper itself waits for the protocol thread.
    earlier.insert(protocol.begin(), protocol.end());
    if (!WaitThreadsFor(earlier, m_services.threadWaitLimit)) {
      Log("StartProtocol: the earlier connection did not end within " + Milliseconds(m_services.threadWaitLimit) +
          "; no new connection now");
      return false;
    }
    Log("StartProtocol resuming.");
  }
  if (!ConnectionThreads(kProtocolThread).empty()) {
    Log("StartProtocol refusing to start another protocol thread.");
    return false;
  }
  Log("Starting Protocol...");
  try {
    BlockProtocolSettings settings;
    settings.connectTimeout = m_services.connectTimeout;
    settings.loginTimeout = m_services.loginTimeout;
    auto connection = std::make_shared<Halcor::BlockProtocol>(this, BuildServerMessageHandlers, settings);
    {
      MutexLock lock(m_connectionMutex);
      m_pConnection = connection;
    }
    std::weak_ptr<Halcor::BlockProtocol> weak = connection;
    auto thread = StartThread(
        kProtocolThread,
        [connection, host, port] {
          t_pRunningConnection = connection.get();
          connection->Run(host, port);
          t_pRunningConnection = nullptr;
        },
        {},
        [weak] {
          if (auto running = weak.lock()) running->Close();
        });
    if (!thread) {
      Log("StartProtocol: Failed to start: the protocol thread could not be started");
      DropConnection(connection.get());
      return false;
    }
    MutexLock lock(m_connectionMutex);
    m_setConnectionThreads.insert(thread);
    if (m_pConnection == connection) m_pProtocolThread = thread;
    return true;
  } catch (const std::exception& e) {
    Log(std::string("StartProtocol: Failed to start: ") + e.what());
  } catch (...) {
    Log("StartProtocol: Failed to start");
  }
  return false;
}

ThreadSet KyCore::ConnectionThreads(const std::string& name) {
  // Threads of that name that another controller in this process started
  // are that controller's business (tests run two clients in one process).
  ThreadSet others;
  ForEachOtherCore(this, [&](KyCore& other) {
    MutexLock lock(other.m_connectionMutex);
    others.insert(other.m_setConnectionThreads.begin(), other.m_setConnectionThreads.end());
  });
  ThreadSet running;
  for (const auto& thread : ThreadRegistry::Instance().FindThreadsByName(name)) {
    if (thread->GetState() < Halcor::Thread::kFinished && !others.count(thread)) running.insert(thread);
  }
  MutexLock lock(m_connectionMutex);
  for (auto it = m_setConnectionThreads.begin(); it != m_setConnectionThreads.end();) {
    it = (*it)->GetState() >= Halcor::Thread::kFinished ? m_setConnectionThreads.erase(it) : std::next(it);
  }
  return running;
}

void KyCore::StopProtocol() {
  std::shared_ptr<Halcor::BlockProtocol> connection;
  std::shared_ptr<Halcor::Thread> thread;
  {
    MutexLock lock(m_connectionMutex);
    connection = std::move(m_pConnection);
    thread = std::move(m_pProtocolThread);
  }
  if (!connection) {
    Log("StopProtocol: protocol not running");
    return;
  }
  // Dropped here, not when its thread has ended: whatever the old
  // connection still reports is then recognised as stale (IsFromCurrentConnection).
  const std::chrono::milliseconds waitLimit = m_services.threadWaitLimit;
  auto stopper = StartThread(kProtocolStopperThread, [connection, thread, waitLimit] {
    Log("Stopping Protocol...");
    // What was queued last ("signoff") goes out before the connection closes.
    const auto drainEnd = std::chrono::steady_clock::now() + kSendDrainLimit;
    while (connection->GetState() == Halcor::BlockProtocol::kConnected && connection->GetQueuedBytes() > 0 &&
           thread && thread->GetState() < Halcor::Thread::kFinished && std::chrono::steady_clock::now() < drainEnd) {
      std::this_thread::sleep_for(kSendDrainPoll);
    }
    connection->Close();
    if (thread && !thread->WaitFor(waitLimit)) {
      Log("Stopping Protocol: the protocol thread did not end within " + Milliseconds(waitLimit) +
          "; it ends by itself");
    }
    Log("Stopped Protocol...");
  });
  if (stopper) {
    MutexLock lock(m_connectionMutex);
    m_setConnectionThreads.insert(stopper);
  } else {
    // Nobody waits for the end then; closing is all that matters.
    Log("StopProtocol: the protocol_stopper thread could not be started; closing at once");
    connection->Close();
  }
}

void KyCore::Disconnect() {
  Log("Disconnecting from server.");
  if (m_pStatistics) m_pStatistics->OnSessionEnd();
  SetPresenceState(1);
  StopProtocol();
  m_bConnected = false;
  RefreshTray();
  if (KyContactList* contacts = OpenTable<KyContactList>()) {
    // A list cut off with the connection would drop every contact it did not reach.
    contacts->AbandonReload();
    contacts->ResetContactField("", KyContactList::kColStatus);
  }
  m_bFirstConnectPending = false;
  Log("Disconnect done");
}

void KyCore::SendMessageToServer(const Message& message) {
  auto connection = GetConnection();
  if (!connection) return;
  connection->Send(std::make_shared<WireMap>(message));
}

void KyCore::OnConnected() {
  if (!IsFromCurrentConnection()) {
    Log("OnConnected: a connection that was stopped came up; not signing in on it");
    return;
  }
  Log("Connected to the server");
  m_bServerClosed = false;
  // The service tests the ports this sign-in announces; that one test may set the flag.
  m_transferService.ExpectSignInConnectivityTest();
  {
    MutexLock lock(m_retryMutex);
    m_dRetryDelay = 1.0;
  }
  if (GetPasswordHash().empty() || !GetSessionId().empty()) {
    SendCLogin(this);
  } else {
    SendSignon(this);
  }
  m_nPingTicks = 0;
}

void KyCore::OnConnectFail() {
  if (!IsFromCurrentConnection()) {
    Log("OnConnectFail: a connection that was stopped ended; nothing to do");
    return;
  }
  if (m_bCloseRequested.load()) {
    Log("OnConnectFail: bCloseRequested is set, not continuing");
    return;
  }
  Log("Connection failure indicated: trying next port");
  const int port = m_pSettings->NextServerPort();
  DropConnection(t_pRunningConnection);
  Disconnect();
  MutexLock lock(m_retryMutex);
  if (port == m_nFirstPortOfCycle) {
    m_dRetryDelay = std::min(m_dRetryDelay * 1.5, kMaxRetryDelay);
    m_nReconnectInterval = static_cast<int>(std::ceil(m_dRetryDelay));
    Log("Back around to first port, Connect retry delay is now " + std::to_string(m_nReconnectInterval) + " seconds");
  } else {
    m_nReconnectInterval = 1;
  }
}

void KyCore::OnConnectionClosed() {
  if (!IsFromCurrentConnection()) {
    Log("OnConnectionClosed: a connection that was stopped ended; nothing to do");
    return;
  }
  {
    MutexLock lock(m_retryMutex);
    m_nReconnectInterval = 1;
  }
  Log("Server connection closed");
  m_bServerClosed = true;
  DropConnection(t_pRunningConnection);
  Disconnect();
}

bool KyCore::OnAuthFailed() {
  if (!IsFromCurrentConnection()) {
    Log("OnAuthFailed: the answer came on a connection that was stopped; ignored");
    return true;
  }
  CancelLoginTimer();
  if (!m_bLoggedIn.load() || m_bAutoLoginPending.load()) {
    Log("OnAuthFailed: the service refused the login; signed out");
    m_bAuthFailed = true;
    m_bLoggedIn = false;
    m_bAutoLoginPending = false;
    m_pSettings->SetLoginState(AppSettings::kLoginByHand);
    Disconnect();
  } else {
    Log("OnAuthFailed: the service refused the session; signing out");
    DeviceDisconnect(1);
  }
  return true;
}

void KyCore::OnTerminate() {
  if (!IsFromCurrentConnection()) {
    Log("OnTerminate: the message came on a connection that was stopped; ignored");
    return;
  }
  Log("OnTerminate: the service ended the session");
  m_bKicked = true;
  DeviceDisconnect(0);
}

bool KyCore::OnConnectivityTestAnswered() {
  MutexLock lock(m_pingMutex);
  Log("Server successfully responded to connection test.");
  m_bPingPending = false;
  m_nTicksSincePing = 0;
  return true;
}

bool KyCore::IsPingPending() const {
  MutexLock lock(m_pingMutex);
  return m_bPingPending;
}

int KyCore::GetReconnectInterval() const {
  MutexLock lock(m_retryMutex);
  return m_nReconnectInterval;
}

void KyCore::WakeXfers(const std::string& userId) { m_transferService.WakeXfers(); }
