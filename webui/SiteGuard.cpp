/*
 * Sorts requests by the name they came to and tells whether another site's page sent them. Host
 * headers and origins both end in one test of "host:port", which first demands the server's port
 * and then compares the name. The functions keep no state, and an origin or referer counts as
 * foreign unless it proves to be the server's own.
 */
#include "webui/SiteGuard.h"

#include <array>

#include "base/LocalhostName.h"
#include "base/Text.h"
#include "webui/PageSessions.h"
#include "webui/Request.h"

namespace {

bool IsLogonOnlyName(const std::string& host) {
  static constexpr std::array<const char*, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};
  for (const char* name : kLoopbackNames) {
    if (host == name) return true;
  }
  return IsNameBelowLocalhost(host);
}

// "host" or "host:port" with the server's port (no port stands for 80): the
// host, lower-cased; "" for another port or no valid one.
std::string HostOnServersPort(const std::string& authority, std::uint16_t serverPort) {
  const std::string text = AsciiLower(authority);
  // The port follows the last colon after the closing bracket of an IPv6 name.
  const std::size_t bracket = text.rfind(']');
  const std::size_t colon = text.rfind(':');
  // In "[::1]" the last colon lies inside the brackets, so no port is read; in "[::1]:8099" it
  // follows them.
  const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  std::uint32_t port = 80;
  if (hasPort) {
    const std::string digits = text.substr(colon + 1);
    // Five digits hold every 16-bit port; a larger number such as 99999 fails the comparison
    // below.
    if (digits.empty() || digits.size() > 5 || !StringToUInt(digits, port)) return "";
  }
  if (port != serverPort) return "";
  return hasPort ? text.substr(0, colon) : text;
}

HostKind AuthorityKind(const std::string& authority, std::uint16_t serverPort, const std::string& pageHost) {
  const std::string host = HostOnServersPort(authority, serverPort);
  if (host.empty()) return HostKind::kForeign;
  // Must come before the logon-only test, which would also take a page host below localhost.
  if (!pageHost.empty() && SecretsEqual(host, AsciiLower(pageHost))) return HostKind::kPageHost;
  return IsLogonOnlyName(host) ? HostKind::kLogonOnly : HostKind::kForeign;
}

}  // namespace

HostKind ClassifyHost(const Request& request, std::uint16_t serverPort, const std::string& pageHost) {
  if (!request.HasHeader("host")) return HostKind::kLogonOnly;
  return AuthorityKind(request.Header("host"), serverPort, pageHost);
}

bool IsOwnOrigin(const std::string& origin, std::uint16_t serverPort, const std::string& pageHost) {
  static const std::string kScheme = "http://";
  const std::string text = AsciiLower(origin);
  if (text.compare(0, kScheme.size(), kScheme) != 0) return false;
  const std::string authority = text.substr(kScheme.size());
  if (!pageHost.empty()) return AuthorityKind(authority, serverPort, pageHost) == HostKind::kPageHost;
  return IsLogonOnlyName(HostOnServersPort(authority, serverPort));
}

bool IsCrossSite(const Request& request, std::uint16_t serverPort, const std::string& pageHost) {
  const std::string site = AsciiLower(request.Header("sec-fetch-site"));
  // Other values, or no header, leave the decision to Origin and Referer.
  if (site == "cross-site" || site == "same-site") return true;
  if (request.HasHeader("origin") && !IsOwnOrigin(request.Header("origin"), serverPort, pageHost)) return true;
  if (request.HasHeader("referer")) {
    // The origin of a URL ends where its path begins.
    const std::string referer = request.Header("referer");
    const std::size_t authority = referer.find("://");
    const std::size_t path =
        authority == std::string::npos ? std::string::npos : referer.find_first_of("/?#", authority + 3);
    if (!IsOwnOrigin(referer.substr(0, path), serverPort, pageHost)) return true;
  }
  return false;
}

bool IsOwnCallersRequest(const Request& request) {
  return request.Header(AsciiLower(kOwnRequestHeader)) == "1";
}
