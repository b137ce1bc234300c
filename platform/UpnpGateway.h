#pragma once
// The Internet gateway device of the local network, reached through
// miniupnpc: found at a known description address (no discovery traffic
// at all) or by SSDP discovery on the local network, then asked to add,
// read and delete port mappings through its WANIPConnection service.
//
// Every call blocks on the network (miniupnpc's own time limits). A
// gateway belongs to one thread at a time; its owner (UpnpController)
// keeps it under the UPnP lock.
#include <memory>
#include <string>

#include <miniupnpc/miniupnpc.h>

namespace platform {

struct PortMappingInfo {
  std::string internalClient;
  int internalPort = 0;
  bool enabled = false;
};

class UpnpGateway {
 public:
  // miniupnpc's results: 0 (success), its own negative codes, or the
  // gateway's UPnP error code (714: no such mapping).
  static constexpr int kSuccess = 0;
  static constexpr int kNoSuchEntry = 714;

  // The gateway described at descriptionUrl when it is not empty, else the
  // first valid one that discovery finds within discoveryMs; null when none.
  static std::unique_ptr<UpnpGateway> Find(const std::string& descriptionUrl, int discoveryMs);
  ~UpnpGateway();
  UpnpGateway(const UpnpGateway&) = delete;
  UpnpGateway& operator=(const UpnpGateway&) = delete;

  // The description's and the control's addresses: what tells gateways apart.
  const std::string& Text() const { return m_text; }
  // The address of this machine that the gateway sees, as miniupnpc found it.
  const std::string& LocalAddress() const { return m_localAddress; }

  int AddPortMapping(int port, const char* protocol, const char* description);
  int GetPortMapping(int port, const char* protocol, PortMappingInfo& info);
  int DeletePortMapping(int port, const char* protocol);
  // No answer from the gateway at all (connection or time-out): worth asking again.
  static bool IsTransient(int result);

 private:
  UpnpGateway() = default;

  UPNPUrls m_urls{};
  IGDdatas m_data{};
  std::string m_text;
  std::string m_localAddress;
};

}  // namespace platform
