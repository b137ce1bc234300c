#pragma once
// Which requests the local web interface answers. A page of another site can
// make the user's browser send requests here, and browsers send a host's
// cookies to every port of it; these tests keep such a page, and a program
// of another account on another local port, from reading the user's data or
// acting on it.
#include <cstdint>
#include <string>

class Request;

// The name a request reached the server by.
enum class HostKind {
  // The pages' own name of this start ("<secret>.localhost" with the port):
  // the only one whose cookie acts for the user, since no page or server on
  // another port is ever sent it.
  kPageHost,
  // 127.0.0.1, localhost or [::1], any other name below localhost
  // (IsNameBelowLocalhost: an earlier start's page host, or this one's with
  // a trailing dot, which the browser keeps apart from it), each with the
  // server's port, or no Host at all: the static files and the logon form
  // only.
  kLogonOnly,
  // Anything else: it may be a name of an attacker's site that now resolves
  // to this machine.
  kForeign,
};

// The Host header's kind (any letter case; no port stands for 80); the page
// host is compared as the secret it is (SecretsEqual); pageHost "" matches
// no request.
HostKind ClassifyHost(const Request& request, std::uint16_t serverPort, const std::string& pageHost);
// The request comes from a page of another origin: Sec-Fetch-Site says
// "cross-site" or "same-site" (another port of this machine is another
// program), or an Origin or Referer header names an origin other than the
// server's own (IsOwnOrigin).
bool IsCrossSite(const Request& request, std::uint16_t serverPort, const std::string& pageHost);
// With a pageHost, only "http://" + pageHost + the port is the server's own
// origin (a request to the page host); without one, "http://" + a loopback
// name or a name below localhost + the port (a logon-only request).
// ":80" may be left out.
bool IsOwnOrigin(const std::string& origin, std::uint16_t serverPort, const std::string& pageHost);

// The header the client's own callers put on the uninstall shutdown and the
// log switch.
constexpr const char* kOwnRequestHeader = "X-Quorvel-Request";
// The request carries kOwnRequestHeader with the value "1". A page of
// another site can make the browser send a request here, but a header of its own only after a CORS preflight, which
// this server never answers. Another account's program can send it too, so
// it is never enough on its own: the request needs a page session as well.
bool IsOwnCallersRequest(const Request& request);
