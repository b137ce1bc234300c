// The components that start-up, the tray and shutdown drive: the timer
// thread, the service connection, the transfer listeners, UPnP and the
// updater. Each says in the log what this build does in its place.
#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "protocol/BlockProtocol.h"
#include "settings/AppSettings.h"

namespace {

constexpr std::chrono::milliseconds kTimerTick{500};
const char kTimerThread[] = "timer";

}  // namespace

bool KyCore::CreateListeningSockets() {
  Log("Transfer listeners: this build has none; direct port " + std::to_string(m_pSettings->GetDirectPort()) +
      " and HTTP port " + std::to_string(m_pSettings->GetHttpPort()) + " stay as saved");
  return true;
}

void KyCore::InitUpdater() { Log("Updater: this build has no updater"); }

void KyCore::CheckForUpdates(bool forced, bool interactive) { Log("Updater: this build has no updater"); }

void KyCore::MapPortsOnGateway() { Log("UPnP: this build has no port mapper"); }

void KyCore::ControlAllTransfers(int pause) {
  Log(std::string("Transfers: this build has no transfers to ") + (pause ? "pause" : "resume"));
}

void KyCore::Connect() { Log("Connect: this build has no service connection; the client stays off-line"); }

void KyCore::Disconnect() {
  m_bConnected = false;
  SetConnection(nullptr);
}

void KyCore::DeviceDisconnect(int silent) {
  Disconnect();
  m_bLoggedIn = false;
  m_bAutoLoginPending = false;
  Log("Signed out");
}

void KyCore::StartTimerThread() {
  m_bTimerStop = false;
  auto stop = [this] {
    MutexLock lock(m_timerMutex);
    m_bTimerStop = true;
    m_timerWake.notify_all();
  };
  if (!StartThread(kTimerThread, [this] { TimerThreadProc(); }, {}, stop)) {
    Log("The timer thread could not be started; the client runs without its periodic work");
  }
}

void KyCore::StopTimerThread() { WaitThreads(ThreadRegistry::Instance().StopThreadsByName(kTimerThread)); }

void KyCore::TimerThreadProc() {
  for (;;) {
    {
      MutexLock lock(m_timerMutex);
      lock.WaitFor(m_timerWake, kTimerTick, [this] { return m_bTimerStop.load(); });
    }
    if (CheckStopOrPause() == 1 || m_bTimerStop.load()) return;
    OnTimerTick();
  }
}

void KyCore::OnTimerTick() {}
