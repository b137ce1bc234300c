#pragma once
// UPnP port mapping on the Internet gateway (miniupnpc; tests use a fake gateway on loopback).
#include <cstdint>
#include <string>

namespace platform {

enum class PortProtocol { Tcp, Udp };

class PortMapper {
 public:
  virtual ~PortMapper() = default;
  // Finds the gateway; false when none answered.
  virtual bool Discover() = 0;
  virtual std::string ExternalAddress() = 0;
  virtual bool AddMapping(std::uint16_t externalPort, std::uint16_t internalPort, PortProtocol protocol,
                          const std::string& description) = 0;
  virtual bool HasMapping(std::uint16_t externalPort, PortProtocol protocol) = 0;
  virtual bool RemoveMapping(std::uint16_t externalPort, PortProtocol protocol) = 0;
};

}  // namespace platform
