/*
 * Builds file contents in memory as byte strings, leaving the enabler's encoding to
 * EncodeLogEnabler and the writing to the caller.
 */
#include "tests/support/FileFixtures.h"

#include <stdexcept>

#include "base/LogEnabler.h"

std::string Le32(std::uint32_t value) {
  std::string out;
  // Lowest byte first: 0x01020304 gives 04 03 02 01.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string CrLf(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string MakeEnablerFile(const std::string& id, std::int64_t expiry, int lengthByte) {
  std::optional<std::string> file = EncodeLogEnabler(id, expiry);
  if (!file) throw std::runtime_error("enabler record does not compress into 120 bytes");
  // Replaces only the first byte, so the stream behind it stays whole while the announced length
  // can be wrong.
  if (lengthByte >= 0) (*file)[0] = static_cast<char>(lengthByte);
  return *file;
}
