/*
 * Finds a gateway and adds, queries and removes port mappings on it. Discover must find one, or
 * Assign take one over, before the port calls can do anything; without one they return at once.
 * The mapping calls to the gateway run through WithRetries, so each may block for several delays.
 * IsValidIGDAvailable and UnforwardPort first ask GetPortState whose mapping it is and act on
 * that.
 */
#include "client/UpnpController.h"

#include "base/Logger.h"
#include "platform/Env.h"

bool UpnpController::Discover() {
  // Dropped before the early return, so a search that fails or is not allowed leaves no gateway
  // behind.
  m_gateway.reset();
  if (m_options.descriptionUrl.empty() && !m_options.discovery) return false;
  m_gateway = platform::UpnpGateway::Find(m_options.descriptionUrl, m_options.discoveryMs);
  return m_gateway != nullptr;
}

void UpnpController::Assign(UpnpController& other) { m_gateway = std::move(other.m_gateway); }

template <class Call>
int UpnpController::WithRetries(Call call) {
  int result = call();
  // The first call counts as an attempt: with 10 attempts and a delay of 1 s, at most 9 sleeps are
  // added. A lasting result, success or not, ends the loop at once.
  for (int attempt = 1; attempt < m_options.attempts && platform::UpnpGateway::IsTransient(result); ++attempt) {
    platform::GetEnv().Sleep(m_options.retryDelay);
    result = call();
  }
  return result;
}

bool UpnpController::AddPortMapping(int port) {
  if (!m_gateway) return false;
  return WithRetries([&] { return m_gateway->AddPortMapping(port, kProtocol, kDescription); }) ==
         platform::UpnpGateway::kSuccess;
}

bool UpnpController::RemovePortMapping(int port) {
  if (!m_gateway) return false;
  return WithRetries([&] { return m_gateway->DeletePortMapping(port, kProtocol); }) ==
         platform::UpnpGateway::kSuccess;
}

UpnpController::PortState UpnpController::GetPortState(int port) {
  if (!m_gateway) return kUnknown;
  Log("UPnP:GetLocalIP");
  const std::string local = GetLocalIp();
  Log("UPnP: LNat_Upnp_Get_Port_Mapping");
  platform::PortMappingInfo info;
  const int result = WithRetries([&] { return m_gateway->GetPortMapping(port, kProtocol, info); });
  Log("UPnP: LNat_Upnp_Get_Port_Mapping Done");
  if (result == platform::UpnpGateway::kNoSuchEntry) return kNotMapped;
  if (result != platform::UpnpGateway::kSuccess) {
    Log("UPnP: the gateway's answer about port " + std::to_string(port) + " is unusable (" + std::to_string(result) +
        ")");
    return kUnknown;
  }
  // With no local address known, only the internal port decides. Port 5000 leading to internal
  // port 5001 is kTaken even on this machine.
  if ((!local.empty() && info.internalClient != local) || info.internalPort != port) return kTaken;
  return info.enabled ? kMappedActive : kMappedInactive;
}

bool UpnpController::ForwardPort(int port) {
  if (!m_gateway) return false;
  const bool added = AddPortMapping(port);
  Log(added ? "UPnP: Port " + std::to_string(port) + " was successfully forwarded"
            : "UPnP: Can't forward port " + std::to_string(port));
  return added;
}

// Without a gateway, or when the port is unmapped or taken, nothing is removed and the result is
// true.
bool UpnpController::UnforwardPort(int port) {
  if (!m_gateway) return true;
  const PortState state = GetPortState(port);
  // Only this machine's mapping: an unknown answer may hide another host's.
  if (state != kMappedActive && state != kMappedInactive) return state != kUnknown;
  if (!RemovePortMapping(port)) {
    Log("UPnP: Can't remove port " + std::to_string(port));
    return false;
  }
  Log("UPnP: Port " + std::to_string(port) + " is not forwarded anymore");
  return true;
}

bool UpnpController::IsValidIGDAvailable(int port) {
  Log("UPnP:IsValidIGDAvailable");
  if (!m_gateway) return false;
  Log("UPnP:GetPortState for port " + std::to_string(port));
  const PortState state = GetPortState(port);
  Log("UPnP:GetPortState Done");
  switch (state) {
    case kNotMapped:
    case kMappedInactive: {
      Log("UPnP: Attempting to add port " + std::to_string(port));
      const bool forwarded = ForwardPort(port);
      Log("UPnP: Port Added");
      return forwarded;
    }
    case kMappedActive:
      Log("UPnP: Port " + std::to_string(port) + " is already forwarded");
      return true;
    case kTaken:
      Log("UPnP: Port " + std::to_string(port) + " is already taken on router and can't be forwarded");
      return false;
    case kUnknown:
      break;
  }
  // A gateway exists here, so its answer was unusable; adding is still tried, and that result
  // decides.
  Log("UPnP: Error occured while retrieving info about port " + std::to_string(port) + " from router");
  return ForwardPort(port);
}
