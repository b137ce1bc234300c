// The thread "timer" and its tick: every periodic task of the client, each
// counting ticks in a counter of its own. A counter that is not above its
// limit is incremented; above it, the task runs and the counter starts over,
// so a limit L gives a period of L + 2 ticks. Work that waits on the network
// or the disk runs on threads of its own that the tick only starts.
#include "base/LogTally.h"
#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "platform/Env.h"
#include "protocol/BlockProtocol.h"
#include "protocol/ClientMessages.h"
#include "settings/UserStatistics.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

namespace {

constexpr int kSharePollLimit = 600;
constexpr int kRescanLimit = 60;
constexpr int kUpdaterLimit = 600;
constexpr int kStatisticsLimit = 3600;
constexpr int kGatewayLimit = 600;
constexpr int kUpnpLimit = 600;
constexpr int kShareNotificationLimit = 600;
// Ticks without a "pong" after a "ping" before the connection counts as lost.
constexpr int kPongTicks = 20;
// Transfers are looked at only once the client has run this long (seconds).
constexpr double kTransfersAfter = 15.0;
// A shared root changed this recently (seconds) is looked at again.
constexpr std::int64_t kRecentChangeSeconds = 300;

// One step of the rule above: true when the task is due (the counter starts over).
bool Due(int& counter, int limit) {
  if (counter > limit) {
    counter = 0;
    return true;
  }
  ++counter;
  return false;
}

}  // namespace

void KyCore::StartTimerThread() {
  if (!m_services.runTimerThread) return;
  m_bTimerStop = false;
  auto stop = [this] {
    MutexLock lock(m_timerMutex);
    m_bTimerStop = true;
    m_timerWake.notify_all();
  };
  m_timerThread.Reopen();
  std::shared_ptr<Halcor::Thread> thread = StartThread(kTimerThread, [this] { TimerThreadProc(); }, {}, stop);
  if (!thread) {
    Log("The timer thread could not be started; the client runs without its periodic work");
    return;
  }
  m_timerThread.Add(kTimerThread, thread);
}

bool KyCore::IsBrowseDbIdle() const {
  return !IsDatabaseOpen() || m_pDatabase->GetTable<BrowseDb>()->ToMePassFlag().load() == 0;
}

void KyCore::StopTimerThread() {
  m_timerThread.StopAll();
  m_timerThread.Wait();
}

void KyCore::TimerThreadProc() {
  for (;;) {
    {
      MutexLock lock(m_timerMutex);
      lock.WaitFor(m_timerWake, m_services.timerTick, [this] { return m_bTimerStop.load(); });
    }
    if (CheckStopOrPause() == 1 || m_bTimerStop.load()) return;
    TimerTick();
  }
}

void KyCore::StartTimerJob(OwnedThreads& jobs, const char* name, std::function<void()> body) {
  if (jobs.IsRunning(name)) {
    Log(std::string("TIMER: ") + name + " is still running; this round is skipped");
    return;
  }
  std::shared_ptr<Halcor::Thread> thread = StartThread(name, std::move(body));
  if (!thread) {
    Log(std::string("TIMER: ") + name + " could not be started");
    return;
  }
  jobs.Add(name, thread);
}

void KyCore::StartUpnpJob(const char* name, const std::function<void()>& check, const char* step) {
  if (!check) {
    Log(std::string("TIMER: ") + step + ": this build has no port mapper");
    return;
  }
  StartTimerJob(m_upnpJobs, name, [this, check] {
    RecursiveMutexLock upnp(m_upnpLock);
    check();
  });
}

void KyCore::TimerTick() {
  const std::int64_t now = platform::GetEnv().UnixTime();
  // The tooltip's count of friends on line (counted at most once a second).
  RefreshTray();

  // The UPnP lock is not waited for here: its holders talk to the gateway,
  // and a tick never waits on the network.

  // 2. Reconnect while the user wants to be on-line.
  if (m_nReconnectTicks < 2 * GetReconnectInterval()) {
    ++m_nReconnectTicks;
  } else {
    m_nReconnectTicks = 0;
    if (m_bLoggedIn.load() && !GetConnection()) {
      Log("User is logged in, but not connected to server.  Attempting to reconnect.");
      Disconnect();
      Connect();
    }
  }

  // 3. The keep-alive.
  if (m_nPingTicks.load() <= 2 * m_nPingInterval.load()) {
    ++m_nPingTicks;
  } else {
    if (m_bLoggedIn.load() && m_bConnected.load()) {
      {
        MutexLock lock(m_pingMutex);
        // The wait runs from the first ping left unanswered: with a ping
        // interval shorter than the wait, starting it again at every ping
        // would never let it end.
        if (!m_bPingPending) m_nTicksSincePing = 0;
        m_bPingPending = true;
      }
      // Sent only once it is marked: a "pong" may come back before this line ends.
      SendPing(this);
      m_transferService.WakeXfers();
    }
    m_nPingTicks = 0;
  }

  // 4. No "pong" in time: the connection is taken down and made again.
  bool pongMissing = false;
  {
    MutexLock lock(m_pingMutex);
    if (m_bPingPending) {
      if (m_bLoggedIn.load() && m_nTicksSincePing > kPongTicks) {
        m_bPingPending = false;
        m_nTicksSincePing = 0;
        pongMissing = true;
      } else {
        ++m_nTicksSincePing;
      }
    }
  }
  if (pongMissing) {
    Log("Connection test has timed out.  Trying to reconnect");
    Disconnect();
    Connect();
  }

  // 5. Shared roots that vanished, emptied or changed.
  if (m_nSharePollTicks > kSharePollLimit) {
    PollShareRoots();
    m_nSharePollTicks = 0;
  } else {
    ++m_nSharePollTicks;
  }

  // 6. The deferred update of the shared files; counts only while they are not being loaded.
  if (m_nFromMeTicks > kRescanLimit) {
    if (m_bFromMeUpdatePending.exchange(false)) {
      StartFromMeUpdate();
      m_nSharePollTicks = 0;
    }
    m_nFromMeTicks = 0;
  } else if (m_bSharesReady.load()) {
    ++m_nFromMeTicks;
  }

  // 7. The deferred update of the download folder; counts only while no pass over it runs.
  if (m_nToMeTicks > kRescanLimit) {
    if (m_bToMeUpdatePending.exchange(false)) StartToMeUpdate();
    m_nToMeTicks = 0;
  } else if (IsBrowseDbIdle()) {
    ++m_nToMeTicks;
  }

  // 1, 8, 9. Transfers: the queue saved when due, the slots pruned, the scheduler's pass.
  m_transferService.Pulse(now, m_pStatistics && m_pStatistics->SecondsSinceStart() > kTransfersAfter);

  // 10. The update check; the first one is forced.
  if (Due(m_nUpdaterTicks, kUpdaterLimit)) {
    CheckForUpdates(m_bUpdaterFirstCheck, false);
    m_bUpdaterFirstCheck = false;
  }

  // 11. The usage statistics that changed.
  if (Due(m_nStatisticsTicks, kStatisticsLimit)) SendChangedStatistics();

  // 12, 13. The gateway and the port mappings, under the UPnP lock on threads of their own.
  if (m_bUpnpSwitched.exchange(false)) {
    m_nGatewayTicks = 0;
    m_nUpnpTicks = kUpnpLimit - 60;
  }
  if (Due(m_nGatewayTicks, kGatewayLimit)) {
    StartUpnpJob("upnp-gateway-check", m_services.gatewayCheck ? m_services.gatewayCheck : [this] { GatewayCheck(); },
                 "ClientOpenCheck");
  }
  if (Due(m_nUpnpTicks, kUpnpLimit)) {
    StartUpnpJob("upnp-port-check",
                 m_services.portMappingCheck ? m_services.portMappingCheck : [this] { PortMappingCheck(); },
                 "IsValidIGDAvailable");
  }

  // 14. Share notifications.
  if (Due(m_nShareNotificationTicks, kShareNotificationLimit) && m_bLoggedIn.load() && m_bSharesReady.load()) {
    SendDueShareNotifications();
  }

  // 15. Pieces of answers to friends that nobody asked for in time.
  ExpireResultChunks();

  // 16. What is counted instead of logged (floods of connections, refusals)
  // reaches the log within its minute, though nothing more comes.
  LogTally::FlushDue();
}

void KyCore::SendChangedStatistics() {
  if (!m_bLoggedIn.load() || !m_pStatistics || !m_pStatistics->AnyChanged()) return;
  std::vector<std::string> items;
  m_pStatistics->CollectChanges(items);
  std::string joined;
  for (const std::string& item : items) joined += item;
  if (!joined.empty()) SendStats(this, joined);
}

void KyCore::PollShareRoots() {
  SharesDb* shares = OpenTable<SharesDb>();
  std::vector<std::string> roots;
  if (!shares || !shares->GetSharedFolders(&roots)) return;
  const std::int64_t now = platform::GetEnv().UnixTime();
  for (const std::string& root : roots) {
    std::int64_t modified = 0;
    std::int64_t size = 0;
    const bool exists = GetFileTimeAndSize(root, modified, size);
    const bool recent = exists && (modified > now || now - modified < kRecentChangeSeconds);
    bool changed = recent;
    if (m_bSharesReady.load()) {
      std::int32_t folders = 0;
      std::int32_t files = 0;
      std::int64_t bytes = 0;
      const bool totals = shares->GetShareTotals(root, folders, files, bytes);
      const bool empty = totals && files == 0 && folders == 0;
      if (empty && exists) {
        WatchShareFolder(root, SharesController::kSharedFolders);
        changed = true;
      } else if (totals && !empty && !exists) {
        changed = true;
      }
    }
    if (changed) {
      QueueShareTask(std::make_shared<ChangeEvent>(ChangeEvent{root, ChangeEvent::kFolderModified, 0}), false);
    }
  }
}
