#pragma once
// Which requests the local web interface answers. A page of another site can
// make the user's browser send requests here; these tests keep such a page
// from reading the user's data or acting on it.
#include <cstdint>
#include <string>

class Request;

// The Host header is absent, or names 127.0.0.1, localhost or [::1] (any
// letter case) with the server's port (no port stands for 80). Anything else
// may be a name of an attacker's site that now resolves to this machine.
bool IsLocalHost(const Request& request, std::uint16_t serverPort);
// The request comes from a page of another origin: Sec-Fetch-Site says
// "cross-site" or "same-site" (another port of this machine is another
// program), or an Origin or Referer header names an origin other than this
// server's own.
bool IsCrossSite(const Request& request, std::uint16_t serverPort);
// "http://" + a local host name + the port (":80" may be left out).
bool IsOwnOrigin(const std::string& origin, std::uint16_t serverPort);

// The header the client's own callers put on the uninstall shutdown and the
// log switch.
constexpr const char* kOwnRequestHeader = "X-Quorvel-Request";
// The request carries kOwnRequestHeader with the value "1". A page of
// another site can make the browser send a request here, but a header of its own only after a CORS preflight, which
// this server never answers. Another account's program can send it too, so
// it is never enough on its own: the request needs a page session as well.
bool IsOwnCallersRequest(const Request& request);
