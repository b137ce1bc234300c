#pragma once
// The bytes of the log-enabler file "enabler.ext": a length byte, then a zlib
// stream of at most 120 bytes that inflates to a 200-byte record holding the
// id at offset 0 and the expiry (seconds since 1970, decimal) at offset 100.
#include <cstdint>
#include <optional>
#include <string>

// The whole file; nothing when the id is longer than 99 bytes.
std::optional<std::string> EncodeLogEnabler(const std::string& id, std::int64_t expiry);
