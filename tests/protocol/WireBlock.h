#pragma once
// A message as the service's connection carries it, for a test server to send.
#include <string>

#include "protocol/WireCodec.h"

inline std::string BlockOf(const Message& message) { return WireMap(message).Serialize(); }
