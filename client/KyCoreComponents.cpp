// The components that start-up, the tray, sign-in and the timer drive
// besides the connection: the transfer scheduler. Each says in the log
// what this build does in its place.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "settings/AppSettings.h"

void KyCore::PruneTransferSlots() {
  m_tPruneRequested = 0;
  Log("Transfers: this build keeps no transfer slots to prune");
}

void KyCore::UpdateXfers() {
  // Nothing can start: the scheduler stays idle until something wakes it.
  m_bXfersIdle = true;
  Log("Transfers: this build starts no transfers");
}


