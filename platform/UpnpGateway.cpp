/*
 * Find fills miniupnpc's URL and service data once, and the mapping calls reuse them, each a
 * request to the control URL whose result code is handed back as it came. A non-null controlURL
 * marks URLs that must be freed, both in Find and in the destructor.
 */
#include "platform/UpnpGateway.h"

#include <miniupnpc/upnpcommands.h>

#include <cstdlib>
#include <string>

namespace platform {

std::unique_ptr<UpnpGateway> UpnpGateway::Find(const std::string& descriptionUrl, int discoveryMs) {
  std::unique_ptr<UpnpGateway> gateway(new UpnpGateway());
  char localAddress[64] = {0};
  int found = 0;
  if (!descriptionUrl.empty()) {
    found = UPNP_GetIGDFromUrl(descriptionUrl.c_str(), &gateway->m_urls, &gateway->m_data, localAddress,
                               sizeof localAddress);
  } else {
    int error = 0;
    UPNPDev* devices = upnpDiscover(discoveryMs, nullptr, nullptr, 0, 0, 2, &error);
    if (devices) {
      // 1: a connected gateway; 2 and 3 are devices that cannot map anything useful.
      found = UPNP_GetValidIGD(devices, &gateway->m_urls, &gateway->m_data, localAddress, sizeof localAddress) == 1;
      // The URLs may be filled in for a rejected device too. Freeing them also nulls controlURL,
      // which keeps the destructor from freeing them a second time.
      if (!found && gateway->m_urls.controlURL) FreeUPNPUrls(&gateway->m_urls);
      freeUPNPDevlist(devices);
    }
  }
  if (!found || !gateway->m_urls.controlURL) return nullptr;
  gateway->m_localAddress = localAddress;
  gateway->m_text = std::string(gateway->m_urls.rootdescURL ? gateway->m_urls.rootdescURL : "") + " " +
                    gateway->m_urls.controlURL;
  return gateway;
}

UpnpGateway::~UpnpGateway() {
  if (m_urls.controlURL) FreeUPNPUrls(&m_urls);
}

int UpnpGateway::AddPortMapping(int port, const char* protocol, const char* description) {
  const std::string text = std::to_string(port);
  // The port is the same outside and inside. The null remote host admits any sender, and the lease
  // "0" asks for a mapping that does not expire.
  return UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, text.c_str(), text.c_str(),
                             m_localAddress.c_str(), description, protocol, nullptr, "0");
}

int UpnpGateway::GetPortMapping(int port, const char* protocol, PortMappingInfo& info) {
  const std::string text = std::to_string(port);
  char client[40] = {0};
  char internalPort[6] = {0};
  char description[80] = {0};
  char enabled[4] = {0};
  char lease[16] = {0};
  const int result = UPNP_GetSpecificPortMappingEntry(m_urls.controlURL, m_data.first.servicetype, text.c_str(),
                                                      protocol, nullptr, client, internalPort, description, enabled,
                                                      lease);
  // info changes only on success, so a caller must look at the result first.
  if (result != kSuccess) return result;
  info.internalClient = client;
  info.internalPort = std::atoi(internalPort);
  info.enabled = std::atoi(enabled) != 0;
  return result;
}

int UpnpGateway::DeletePortMapping(int port, const char* protocol) {
  const std::string text = std::to_string(port);
  // The null remote host matches the one AddPortMapping gave, which is part of a mapping's key.
  return UPNP_DeletePortMapping(m_urls.controlURL, m_data.first.servicetype, text.c_str(), protocol, nullptr);
}

bool UpnpGateway::IsTransient(int result) { return result == UPNPCOMMAND_HTTP_ERROR; }

}  // namespace platform
