/*
 * Turns the text of an update description into an UpdateManifest and splits http addresses into
 * host, port and path. ReadUpdateManifest cuts the text into lines and ReadLine picks attributes
 * out of each one, passing the size and hash through their own checks. ParseHttpAddress and
 * InstallerNameOf work on the resulting url, the second taking the output of the first. The
 * functions share no state.
 */
#include "client/UpdateManifest.h"

#include <algorithm>
#include <cctype>

#include "platform/NameRules.h"

namespace {

// The value of `name="..."` in the line; false when it is not there whole.
bool AttributeValue(std::string_view line, std::string_view name, std::string& value) {
  // In version="1.2" the quotes stand at 8 and 12, so the value has 12 - 8 - 1 = 3 characters. A
  // rejected match moves the search on by one character, and `value` is written only on success.
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = line.find(name, from);
    if (at == std::string_view::npos) return false;
    from = at + 1;
    // "size=" must not match inside "filesize=".
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_')) continue;
    const std::size_t open = line.find('"', at + name.size());
    if (open == std::string_view::npos) return false;
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos || close - open - 1 > UpdateManifest::kMaxValue) return false;
    value.assign(line.substr(open + 1, close - open - 1));
    return true;
  }
}

// At most 18 digits are taken, so the largest result, 999999999999999999, fits an int64 and the
// loop cannot overflow. A sign, a space or an empty text gives -1.
std::int64_t ParseSize(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  std::int64_t size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    size = size * 10 + (c - '0');
  }
  return size;
}

// Lowercased because the hash is later compared as a string with HashFile's lowercase digits.
std::string ParseSha256(std::string text) {
  if (text.size() != 64) return {};
  for (char& c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// An attribute that is present but malformed does not keep the earlier value: a bad size becomes
// -1 and a bad hash becomes empty, and the downloader refuses both.
void ReadLine(std::string_view line, UpdateManifest& manifest) {
  std::string value;
  if (line.find("<program") != std::string_view::npos) {
    if (AttributeValue(line, "version=", value)) manifest.version = value;
    if (AttributeValue(line, "build=", value)) manifest.build = value;
  }
  if (line.find("<download") != std::string_view::npos) {
    if (AttributeValue(line, "url=", value)) manifest.url = value;
    if (AttributeValue(line, "size=", value)) manifest.size = ParseSize(value);
    if (AttributeValue(line, "modified=", value)) manifest.modified = value;
    if (AttributeValue(line, "sha256=", value)) manifest.sha256 = ParseSha256(value);
  }
}

}  // namespace

UpdateManifest ReadUpdateManifest(std::string_view text, UpdateManifest previous) {
  UpdateManifest manifest = std::move(previous);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The rest of an overlong line is skipped, not read as a line of its own. When lines repeat an
    // attribute, the last one wins.
    ReadLine(line.substr(0, UpdateManifest::kMaxLine), manifest);
  }
  return manifest;
}

// The scheme may be in either letter case. Path and port are already overwritten when a later
// check fails, so the output counts only when the result is true.
bool ParseHttpAddress(std::string_view url, HttpAddress& address, std::string* reason) {
  auto fail = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return fail("not a plain http:// address");
  }
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  address.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const std::size_t colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  address.port = 80;
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    // Five digits at most keep the value below 100000, so it cannot overflow before the range
    // check.
    if (port.empty() || port.size() > 5) return fail("a bad port");
    for (const char c : port) {
      if (c < '0' || c > '9') return fail("a bad port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return fail("a bad port");
    address.port = static_cast<std::uint16_t>(value);
  }
  if (host.empty() || host.size() > 253) return fail("no host");
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return fail("a bad host name");
  }
  // The path is copied into the GET line of a request, where a space or line break would end it
  // early.
  for (const char c : address.path) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail("a control character or space in the path");
  }
  address.host.assign(host);
  return true;
}

bool InstallerNameOf(const HttpAddress& address, std::string& name) {
  std::string_view path = address.path;
  // The query and fragment go first, since they may hold slashes: /a/setup.bin?x=/y gives
  // setup.bin, not y.
  path = path.substr(0, path.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  name.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return platform::IsSafePathComponent(name);
}
