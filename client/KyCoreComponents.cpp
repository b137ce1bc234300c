// The components that start-up, the tray, sign-in and the timer drive
// besides the connection: UPnP and the updater.
// Each says in the log what this build does in its place.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "settings/AppSettings.h"

void KyCore::InitUpdater() { Log("Updater: this build has no updater"); }

void KyCore::CheckForUpdates(bool forced, bool interactive) {
  if (m_services.updateCheck && !interactive) {
    StartTimerJob("updater-check", [check = m_services.updateCheck, forced] { check(forced); });
    return;
  }
  Log("Updater: this build has no updater");
}

void KyCore::MapPortsOnGateway() { Log("UPnP: this build has no port mapper"); }

void KyCore::UnforwardPorts() {
  // Held so that no gateway job of the timer's is half-way through a mapping.
  RecursiveMutexLock upnp(m_upnpLock);
  Log("UPnP: this build maps no ports; none to remove");
}
