#pragma once
// The client's hold on the gateway: the gateway found (UpnpGateway), the
// mappings of this client's ports ("Quorvel", TCP) with the retries of a
// gateway that does not answer, and the rules of what counts as mapped to
// this machine. The local address is the one miniupnpc reports for the
// connection to the gateway; a mapping whose internal client is another
// address is never changed or removed.
//
// Not thread-safe: KyCore uses it under its UPnP lock only. Calls block on
// the gateway (with their retries).
#include <chrono>
#include <memory>
#include <string>

#include "platform/UpnpGateway.h"

class UpnpController {
 public:
  struct Options {
    // The gateway's description address; empty: discovery on the local network.
    std::string descriptionUrl;
    // Without a description address: discovery only when allowed.
    bool discovery = true;
    int discoveryMs = 2000;
    // Calls that get no answer from the gateway are made this often in all, this far apart.
    int attempts = 10;
    std::chrono::milliseconds retryDelay{1000};
  };

  enum PortState {
    kNotMapped = 0,       // the gateway has no mapping for the port
    kMappedActive = 1,    // mapped to this machine and active
    kMappedInactive = 2,  // mapped to this machine, not active
    kTaken = 3,           // mapped to another machine or another port
    kUnknown = 4,         // no gateway, or no usable answer
  };

  static constexpr const char* kDescription = "Quorvel";
  static constexpr const char* kProtocol = "TCP";

  explicit UpnpController(Options options) : m_options(std::move(options)) {}

  // Releases any gateway, then looks for one; true when found.
  bool Discover();
  bool HasGateway() const { return m_gateway != nullptr; }
  std::string GetGatewayText() const { return m_gateway ? m_gateway->Text() : std::string(); }
  std::string GetLocalIp() const { return m_gateway ? m_gateway->LocalAddress() : std::string(); }
  // Takes the other's gateway over (the other is left without one).
  void Assign(UpnpController& other);
  bool SameGateway(const UpnpController& other) const { return GetGatewayText() == other.GetGatewayText(); }
  void Free() { m_gateway.reset(); }

  bool AddPortMapping(int port);
  bool RemovePortMapping(int port);
  PortState GetPortState(int port);

  // The rules on top, with their log lines: map the port unless another
  // machine holds it (true when it ends up mapped to this machine) ...
  bool IsValidIGDAvailable(int port);
  bool ForwardPort(int port);
  // ... and remove this machine's mapping (true when none of this machine's is left).
  bool UnforwardPort(int port);

 private:
  // Makes the call again while the gateway does not answer.
  template <class Call>
  int WithRetries(Call call);

  const Options m_options;
  std::unique_ptr<platform::UpnpGateway> m_gateway;
};
