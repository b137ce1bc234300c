// The mappings of the client's ports on the gateway: at start-up, from the
// preferences' switch, the timer's two checks and shutdown. Each holds the
// UPnP lock (re-entrant) from its first question to the gateway to its last
// log line, so the gateway is never replaced or used by two threads at once.
// Nothing is sent to the local network unless the switch is on; with the
// registry's gateway address set, not even discovery.
#include <functional>

#include "base/Logger.h"
#include "client/KyCore.h"
#include "protocol/ClientMessages.h"
#include "settings/AppSettings.h"

// Keeps one UpnpController for the gateway and one flag for each of the two ports, telling whether
// its mapping stands. Start-up mapping and GatewayCheck() look after the gateway and the direct
// port, PortMappingCheck() after the HTTP port. RememberPreviousPorts() has to run before
// MapPortsOnGateway() for the last run's mappings to be cleared. When a timer check notices a
// change, or switching off removes the direct mapping, RetestPorts() drops the old verdict on the
// direct port and asks the server for a new test.
UpnpController::Options KyCore::UpnpOptions() const {
  UpnpController::Options options;
  options.descriptionUrl = RegistryText(kUpnpGatewayKey, "");
  options.discovery = m_services.useBuiltInHosts;
  return options;
}

void KyCore::RememberPreviousPorts(int direct, int http) {
  RecursiveMutexLock upnp(m_upnpLock);
  m_nPreviousDirectPort = direct;
  m_nPreviousHttpPort = http;
}

bool KyCore::IsDirectPortForwarded() {
  RecursiveMutexLock upnp(m_upnpLock);
  return m_bDirectPortForwarded;
}

// The old verdict is dropped even when no test can be sent, so an outdated "open" does not survive
// a changed mapping. The test itself needs a logged-in, connected session.
void KyCore::RetestPorts() {
  m_transferService.ClearDirectPortOpen();
  if (m_bLoggedIn.load() && m_bConnected.load() && m_pSettings) {
    SendConnectivityTest(this, m_pSettings->GetDirectPort(), m_pSettings->GetHttpPort());
  }
}

void KyCore::MapPortsOnGateway() {
  RecursiveMutexLock upnp(m_upnpLock);
  if (!m_pSettings) return;
  // A new controller replaces any earlier one, so nothing learned about a former gateway is
  // carried over.
  m_pUpnp = std::make_unique<UpnpController>(UpnpOptions());
  if (!m_pUpnp->Discover()) {
    Log("UPnP: No valid IGD found.");
    return;
  }
  Log("UPnP: IGD found: " + m_pUpnp->GetGatewayText());
  RemoveStaleMappings();
  m_bDirectPortForwarded = m_pUpnp->IsValidIGDAvailable(m_pSettings->GetDirectPort());
}

// Needs m_pSettings and a controller that has found its gateway; MapPortsOnGateway() makes sure of
// both before it calls this.
void KyCore::RemoveStaleMappings() {
  RecursiveMutexLock upnp(m_upnpLock);
  const int direct = m_pSettings->GetDirectPort();
  const int http = m_pSettings->GetHttpPort();
  // The references let the loop clear the members themselves: a removed port becomes 0 and is
  // skipped next time, while a failed one keeps its number.
  for (int& previous : {std::ref(m_nPreviousDirectPort), std::ref(m_nPreviousHttpPort)}) {
    const int port = previous;
    // A port still in use must keep its mapping. With current ports 5000 and 5001, a previous 5000
    // is left alone and a previous 4000 is removed.
    if (port <= 0 || port == direct || port == http) continue;
    // UnforwardPort removes only a mapping to this machine's own port.
    if (m_pUpnp->UnforwardPort(port)) {
      Log("UPnP: the last run's port " + std::to_string(port) + " has no mapping to this machine left");
      previous = 0;
    } else {
      Log("UPnP: the last run's mapping of port " + std::to_string(port) + " could not be removed; tried again at "
          "the next start-up mapping");
    }
  }
}

void KyCore::UnforwardPorts() {
  // Held so that no gateway job of the timer's is half-way through a mapping.
  RecursiveMutexLock upnp(m_upnpLock);
  if (!m_pUpnp || !m_pUpnp->HasGateway() || !m_pSettings) {
    Log("UPnP: no gateway; no mappings to remove");
    return;
  }
  // A port that was never mapped is not asked about, and a flag falls only when the gateway
  // confirms the removal.
  if (m_bDirectPortForwarded && m_pUpnp->UnforwardPort(m_pSettings->GetDirectPort())) m_bDirectPortForwarded = false;
  if (m_bHttpPortForwarded && m_pUpnp->UnforwardPort(m_pSettings->GetHttpPort())) m_bHttpPortForwarded = false;
}

void KyCore::SetUpnpEnabled(bool on) {
  RecursiveMutexLock upnp(m_upnpLock);
  if (!m_pSettings || m_pSettings->GetUpnp() == on) return;
  m_pSettings->SetUpnp(on);
  if (!m_pSettings->Save()) Log("PREFERENCES: the settings file could not be written");
  m_bUpnpSwitched = true;
  if (on) {
    MapPortsOnGateway();
    // Only the direct port was mapped just now. The lowered flag lets PortMappingCheck() see its
    // mapping of the HTTP port as a change and start a retest.
    m_bHttpPortForwarded = false;
    return;
  }
  // The HTTP mapping is left to the disabled branch of PortMappingCheck(), which still needs the
  // gateway held here.
  if (m_pUpnp && m_pUpnp->HasGateway() && m_bDirectPortForwarded) {
    const bool removed = m_pUpnp->UnforwardPort(m_pSettings->GetDirectPort());
    m_bDirectPortForwarded = !removed;
    if (removed) RetestPorts();
  }
}

void KyCore::GatewayCheck() {
  RecursiveMutexLock upnp(m_upnpLock);
  if (!m_pSettings) return;
  Log("TIMER: ClientOpenCheck Start");
  const int directPort = m_pSettings->GetDirectPort();
  bool changed = false;
  if (!m_pSettings->GetUpnp()) {
    // If the removal fails the flag stays up, so the next check tries again.
    if (m_bDirectPortForwarded && m_pUpnp && m_pUpnp->HasGateway() && m_pUpnp->UnforwardPort(directPort)) {
      m_bDirectPortForwarded = false;
      changed = true;
    }
    // The gateway is let go only when neither mapping stands, because removing one still needs it.
    if (!m_bDirectPortForwarded && !m_bHttpPortForwarded && m_pUpnp) m_pUpnp->Free();
  } else {
    if (!m_pUpnp) m_pUpnp = std::make_unique<UpnpController>(UpnpOptions());
    // Discovery goes into a separate object, so the known gateway stays intact for the comparison
    // and is replaced only when another one answers.
    UpnpController found(UpnpOptions());
    const bool known = m_pUpnp->HasGateway();
    bool lost = false;
    if (!found.Discover()) {
      if (known) {
        Log("UPnP: Can't find IGD " + m_pUpnp->GetGatewayText());
        m_bDirectPortForwarded = m_bHttpPortForwarded = false;
        m_pUpnp->Free();
        changed = true;
      }
      lost = true;
    } else if (!known || !m_pUpnp->SameGateway(found)) {
      Log((known ? "UPnP: New IGD found: " + m_pUpnp->GetGatewayText() : "UPnP: IGD found: " + found.GetGatewayText()));
      // Both mappings belonged to the former gateway, so neither flag holds for the new one; the
      // HTTP port is mapped again by PortMappingCheck().
      m_bDirectPortForwarded = m_bHttpPortForwarded = false;
      m_pUpnp->Assign(found);
      changed = true;
    }
    if (!lost) {
      // The comparison also catches a mapping that came or went on an unchanged gateway. An
      // earlier change is kept by the "or", and one retest at the end covers them all.
      const bool before = m_bDirectPortForwarded;
      m_bDirectPortForwarded = m_pUpnp->IsValidIGDAvailable(directPort);
      changed = changed || before != m_bDirectPortForwarded;
    }
  }
  if (changed) RetestPorts();
}

void KyCore::PortMappingCheck() {
  RecursiveMutexLock upnp(m_upnpLock);
  Log("TIMER: IsValidIGDAvailable Start");
  if (m_pSettings && m_pUpnp && m_pUpnp->HasGateway()) {
    Log("TIMER: IsValidIGDAvailable Found");
    const bool before = m_bHttpPortForwarded;
    const int httpPort = m_pSettings->GetHttpPort();
    if (m_pSettings->GetUpnp()) {
      Log("TIMER: IsValidIGDAvailable Enabled... Add Port");
      m_bHttpPortForwarded = m_pUpnp->IsValidIGDAvailable(httpPort);
      Log("TIMER: IsValidIGDAvailable Add Port Done");
    } else {
      Log("TIMER: IsValidIGDAvailable Disabled... Remove Port");
      // A removal that fails counts as still mapped, which keeps the gateway from being freed and
      // leads to another try at the next check.
      m_bHttpPortForwarded = !m_pUpnp->UnforwardPort(httpPort);
      if (!m_bDirectPortForwarded && !m_bHttpPortForwarded) m_pUpnp->Free();
      Log("TIMER: IsValidIGDAvailable Remove Port Done");
    }
    if (before != m_bHttpPortForwarded) {
      Log("TIMER: IsValidIGDAvailable Port Change, SendHighLowTest");
      RetestPorts();
    }
  }
  Log("TIMER: IsValidIGDAvailable Done");
}
