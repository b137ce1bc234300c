#include "webui/SiteGuard.h"

#include <array>

#include "base/Text.h"
#include "webui/Request.h"

namespace {

// "host" or "host:port" with one of the loopback names and the server's port.
bool IsLocalAuthority(const std::string& authority, std::uint16_t serverPort) {
  static constexpr std::array<const char*, 3> kNames = {"127.0.0.1", "localhost", "[::1]"};
  const std::string text = AsciiLower(authority);
  // The port follows the last colon after the closing bracket of an IPv6 name.
  const std::size_t bracket = text.rfind(']');
  const std::size_t colon = text.rfind(':');
  const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  const std::string host = hasPort ? text.substr(0, colon) : text;
  std::uint32_t port = 80;
  if (hasPort) {
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || !StringToUInt(digits, port)) return false;
  }
  if (port != serverPort) return false;
  for (const char* name : kNames) {
    if (host == name) return true;
  }
  return false;
}

}  // namespace

bool IsLocalHost(const Request& request, std::uint16_t serverPort) {
  return !request.HasHeader("host") || IsLocalAuthority(request.Header("host"), serverPort);
}

bool IsOwnOrigin(const std::string& origin, std::uint16_t serverPort) {
  static const std::string kScheme = "http://";
  const std::string text = AsciiLower(origin);
  if (text.compare(0, kScheme.size(), kScheme) != 0) return false;
  return IsLocalAuthority(text.substr(kScheme.size()), serverPort);
}

bool IsCrossSite(const Request& request, std::uint16_t serverPort) {
  const std::string site = AsciiLower(request.Header("sec-fetch-site"));
  if (site == "cross-site" || site == "same-site") return true;
  if (request.HasHeader("origin") && !IsOwnOrigin(request.Header("origin"), serverPort)) return true;
  if (request.HasHeader("referer")) {
    // The origin of a URL ends where its path begins.
    const std::string referer = request.Header("referer");
    const std::size_t authority = referer.find("://");
    const std::size_t path = authority == std::string::npos ? std::string::npos : referer.find_first_of("/?#", authority + 3);
    if (!IsOwnOrigin(referer.substr(0, path), serverPort)) return true;
  }
  return false;
}

bool IsOwnCallersRequest(const Request& request) {
  return request.Header(AsciiLower(kOwnRequestHeader)) == "1";
}
