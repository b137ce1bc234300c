#pragma once
// Byte-level builders for the client's own file formats, shared by tests.
#include <cstdint>
#include <string>

// A 32-bit value as four little-endian bytes, as the settings file stores it.
std::string Le32(std::uint32_t value);
// Text as a text-mode writer stores it: every LF becomes CR LF.
std::string CrLf(const std::string& raw);
// "enabler.ext": a length byte, then the zlib stream of the 200-byte record
// (id at 0, expiry at 100). lengthByte < 0 writes the stream's real length.
std::string MakeEnablerFile(const std::string& id, std::int64_t expiry, int lengthByte = -1);
