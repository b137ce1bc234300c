// The user's presence and the account's properties on the service. The
// password hash goes only into the message; it is never logged.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "client/NotificationManager.h"
#include "protocol/ClientMessages.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"

void KyCore::SetPresenceState(int state) {
  // Swap and comparison work on one atomic step: going from 1 to 2 continues, while setting 2
  // again, even from another thread at the same moment, returns without a second update.
  if (m_nPresenceState.exchange(state) == state) return;
  Log("PRESENCE: state " + std::to_string(state));
  if (m_pNotificationManager) m_pNotificationManager->UpdateTrayIcon(state);
  // State 1 changes the tray icon but is not reported to the service from here.
  if (state != 1) SendPresenceUpdate(this);
}

void KyCore::SendRequireAuthProperty() {
  SettingsStore* store = OpenTable<SettingsStore>();
  if (!store) return;
  SendPropertySetInt(this, "require_auth", store->GetAddAuth() != 0);
}

void KyCore::SendRequest2SeeIdProperty(bool flag) { SendPropertySetInt(this, "request2seeid", flag); }

void KyCore::SendAllow2SeeIdProperty(bool flag) { SendPropertySetInt(this, "allow2seeid", flag); }

// The 1 does not reflect the service's answer; its confirmation comes separately through
// OnPasswordChanged, which sets m_nPasswordChangeResult.
int KyCore::SendPasswordProperty() {
  SendPropertySetString(this, "password", GetPasswordHash());
  return 1;
}

void KyCore::OnPasswordChanged() {
  m_nPasswordChangeResult = 1;
  Log("PRESENCE: the service confirmed the account's new properties");
}
