#pragma once
// The bytes of the settings file "settings.dat" and of the version-1 per-user
// settings file of an earlier release. Both were written through a text-mode
// stream: every LF byte, also inside a binary field, is stored as CR LF, and
// reading turns CR LF back into LF. Nothing else is special (0x1A included).
// Binary fields are 32-bit little-endian.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace SettingsFile {

constexpr int kMagic = 65245;
constexpr int kCurrentVersion = 3;
constexpr std::int32_t kRememberedLogin = 9;
// Longest file read; the real one is well under 1 KiB.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// The stored fields, in file order, with the first-start defaults.
struct Fields {
  std::int32_t loginState = 3;
  std::string userId;
  // The session-id line as stored: protected and Base64 when this release
  // wrote it, the id in the clear in files of earlier releases.
  std::string sessionLine;
  std::int32_t webPort = 0;
  std::int32_t fixedPorts = 0;
  std::int32_t directPort = 0;
  std::int32_t saveAddress = 0;
  std::string address;
  std::int32_t reserved1 = 0;
  std::int32_t httpPort = 0;
  std::int32_t startOnBoot = 1;
  std::int32_t upnp = 1;
  std::int32_t reserved2 = 1;
  std::int32_t noExitQuestion = 0;
  std::uint32_t serverPortIndex = 0;
};

enum class ReadResult {
  kRead,        // fields taken from the file (as far as it went)
  kBadHeader,   // a complete first line with a wrong magic or version: the file is not ours
  kIncomplete,  // the first line has no line end and could be the start of a good one: being written
};

// The whole file in format version 3.
std::string Encode(const Fields& fields);
// Reads into fields: a missing text line reads as empty (a missing login
// state as 0), a missing binary field keeps the value it had.
ReadResult Decode(const std::string& bytes, Fields& fields);

// The version-1 per-user file: the settings it holds, in file order, and
// whether it was read to its end. A short read keeps what came before it.
struct LegacyUserSettings {
  std::vector<std::pair<std::string, std::int64_t>> integers;
  std::string toMeDir;  // UTF-8; empty when the file ended before it
  bool hasToMeDir = false;
  std::string language;  // "en", "fr" or "ru" once the last field was read
  bool complete = false;
};
LegacyUserSettings DecodeLegacyUserSettings(const std::string& bytes);

// Text lines hold Latin-1 bytes: writing stops a line at a character above
// U+00FF or at a line break; reading takes every byte as Latin-1.
std::string TextToLine(const std::string& utf8);
std::string LineToText(const std::string& line);

}  // namespace SettingsFile
