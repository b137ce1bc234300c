#pragma once
// The update description that the update host serves ("winUpdate.xml", kept
// as "latestversion.xml"). It is read line by line, not as XML: a line with
// "<program" gives version= and build=, a line with "<download" gives url=,
// size=, modified= and sha256=. Each value is the text between the first
// double quote after "name=" and the next one; a missing attribute keeps the
// value before. The text is outside input: every value is bounded.
#include <cstdint>
#include <string>
#include <string_view>

struct UpdateManifest {
  std::string version;
  std::string build;
  std::string url;
  std::string modified;
  std::string sha256;      // 64 lowercase hex digits, or empty when missing or malformed
  std::int64_t size = -1;  // -1 when missing or not a decimal number

  // Lines longer than this are cut, as the reader's line buffer did.
  static constexpr std::size_t kMaxLine = 1023;
  // A value longer than this is dropped.
  static constexpr std::size_t kMaxValue = 2048;
};

// Reads the description on top of `previous`.
UpdateManifest ReadUpdateManifest(std::string_view text, UpdateManifest previous = {});

// A plain "http://host[:port]/path" address, split. False (with a reason)
// for any other scheme or a malformed address.
struct HttpAddress {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // with its leading "/"
};
bool ParseHttpAddress(std::string_view url, HttpAddress& address, std::string* reason);

// The last component of an address's path, when it is one safe file name.
bool InstallerNameOf(const HttpAddress& address, std::string& name);
