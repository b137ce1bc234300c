// The local web server's request parser on whatever a browser, or a page of
// another site, may send: it must never crash, never hold more than its
// limits, and give the same requests however the socket splits the bytes
// (whole, byte by byte, in pieces of sizes taken from the input; streams
// near the size limits in larger pieces). The Host,
// cross-site and own-caller checks, the log masks, the launch page's check
// of the page it passes on and the sharing pages' reading of their
// parameters run on every parsed request too; a request the site checks let
// through names only this server's own address in its Host, Origin and
// Referer headers. No name below localhost survives the log's mask in a
// target or header, and a Host the site check takes for one is masked whole.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/LocalhostName.h"
#include "base/Text.h"
#include "webui/LogMask.h"
#include "webui/Request.h"
#include "platform/NameRules.h"
#include "webui/RequestReader.h"
#include "webui/SharingParams.h"
#include "webui/SiteGuard.h"
#include "webui/WebUI.h"

namespace {

// A page the launch page passes on is a local page name of safe characters,
// and passing it on again changes nothing.
void CheckLaunchPage(const Request& request) {
  const auto page = WebUI::LocalPageFragment(request.GetParam("url"));
  if (!page) return;
  for (unsigned char c : *page) {
    if (!std::isalnum(c) && std::string_view("#?&=%_").find(static_cast<char>(c)) == std::string_view::npos) {
      std::abort();
    }
  }
  if (WebUI::LocalPageFragment(*page) != page) std::abort();
}

// A folder the sharing pages act on is made of safe components; a list of
// groups or users holds each entry once and none with the separator; a
// filter's extensions are in lower case.
void CheckSharingParams(const Request& request) {
  const std::string path = request.GetParam("path");
  if (platform::IsCleanAbsolutePath(path)) {
    if (path.front() != '/' || path.find("//") != std::string::npos || path.find("/../") != std::string::npos ||
        (path.size() > 1 && path.back() == '/')) {
      std::abort();
    }
  }
  const std::vector<std::string> entries = SplitPrincipals(request.GetParam("group"));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find("||") != std::string::npos) std::abort();
    for (std::size_t j = 0; j < i; ++j) {
      if (entries[i] == entries[j]) std::abort();
    }
  }
  if (const auto filter = ParseExtensionFilter(request.GetParam("filter"))) {
    for (const std::string& extension : *filter) {
      for (char c : extension) {
        if (c >= 'A' && c <= 'Z') std::abort();
      }
    }
  }
}

constexpr std::uint16_t kPort = 8099;
constexpr std::size_t kSmallStream = 4096;
constexpr std::size_t kLargePieceScale = 509;

// The authority with its port's leading zeros dropped: a URL's port is a
// number, so ":08099" names the same port as ":8099".
std::string WithPlainPort(std::string_view authority) {
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) {
    return std::string(authority);
  }
  std::size_t digits = colon + 1;
  while (digits + 1 < authority.size() && authority[digits] == '0') ++digits;
  return std::string(authority.substr(0, colon + 1)) + std::string(authority.substr(digits));
}

// The addresses of this server that admit the logon form, in lower case: the
// loopback names and plain names below "localhost" (a trailing dot allowed),
// with the port.
bool IsOwnAuthority(std::string_view given) {
  const std::string plain = WithPlainPort(given);
  const std::string_view authority = plain;
  for (const char* own : {"127.0.0.1:8099", "localhost:8099", "[::1]:8099"}) {
    if (authority == own) return true;
  }
  for (std::string_view suffix : {".localhost:8099", ".localhost.:8099"}) {
    if (authority.size() <= suffix.size() || authority.substr(authority.size() - suffix.size()) != suffix) continue;
    const std::string_view name = authority.substr(0, authority.size() - suffix.size());
    if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    }
    return true;
  }
  return false;
}

bool IsLabelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A masked text holds no label before a label "localhost", read with its
// escapes decoded as a browser or a log reader would.
void CheckMasked(const std::string& masked) {
  std::string lower;
  lower.reserve(masked.size());
  const auto hex = [&](std::size_t i) {
    return i < masked.size() && std::isxdigit(static_cast<unsigned char>(masked[i]));
  };
  for (std::size_t at = 0; at < masked.size(); ++at) {
    char c = masked[at];
    if (c == '%' && hex(at + 1) && hex(at + 2)) {
      c = static_cast<char>(std::stoi(masked.substr(at + 1, 2), nullptr, 16));
      at += 2;
    }
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (std::size_t at = lower.find("localhost"); at != std::string::npos; at = lower.find("localhost", at + 1)) {
    const std::size_t end = at + 9;
    if ((at > 0 && IsLabelByte(lower[at - 1])) || (end < lower.size() && IsLabelByte(lower[end]))) continue;
    std::size_t before = at;
    while (before > 0 && lower[before - 1] == '.') --before;
    if (before < at && before > 0 && IsLabelByte(lower[before - 1])) std::abort();
  }
}

// Every text of a request that a log line may show: no name below localhost
// is left in it, and a Host the site check takes for one is masked whole.
void CheckLogMask(const Request& request) {
  const bool local = ClassifyHost(request, kPort, "") != HostKind::kForeign;
  CheckMasked(MaskNamesBelowLocalhost(request.Target()));
  for (const auto& [name, value] : request.HeaderLines()) CheckMasked(MaskNamesBelowLocalhost(value));
  if (!local || !request.HasHeader("host")) return;
  // A local Host is one of IsOwnAuthority's (CheckSiteVerdicts).
  const std::string host = AsciiLower(request.Header("host"));
  const bool loopback = host.rfind("127.0.0.1:", 0) == 0 || host.rfind("localhost:", 0) == 0 ||
                        host.rfind("[::1]:", 0) == 0;
  if (!loopback && MaskNamesBelowLocalhost(host).rfind("*.localhost", 0) != 0) std::abort();
}

void CheckSiteVerdicts(const Request& request, bool local, bool crossSite, bool ownCaller) {
  if (local && request.HasHeader("host") && !IsOwnAuthority(AsciiLower(request.Header("host")))) std::abort();
  if (ownCaller && request.Header(kOwnRequestHeader) != "1") std::abort();
  if (crossSite) return;
  const std::string site = AsciiLower(request.Header("sec-fetch-site"));
  if (site == "cross-site" || site == "same-site") std::abort();
  constexpr std::string_view kScheme = "http://";
  if (request.HasHeader("origin")) {
    const std::string origin = AsciiLower(request.Header("origin"));
    if (origin.rfind(kScheme, 0) != 0 || !IsOwnAuthority(std::string_view(origin).substr(kScheme.size()))) std::abort();
  }
  if (request.HasHeader("referer")) {
    const std::string referer = AsciiLower(request.Header("referer"));
    if (referer.rfind(kScheme, 0) != 0) std::abort();
    const std::size_t path = referer.find_first_of("/?#", kScheme.size());
    if (!IsOwnAuthority(std::string_view(referer).substr(kScheme.size(), path - kScheme.size()))) std::abort();
  }
}

// What the connection would act on: each request's outcome and parsed parts.
struct Parsed {
  std::vector<std::string> requests;
  bool operator==(const Parsed& other) const { return requests == other.requests; }
};

std::string Describe(const Request& request, ConsumeResult result) {
  std::string text = std::to_string(static_cast<int>(result)) + "|" + std::to_string(request.ErrorStatus()) + "|" +
                     request.Method() + "|" + request.RawUri() + "|" + request.Path() + "|" + request.Body();
  for (const auto& [name, value] : request.HeaderLines()) text += "|" + name + ":" + value;
  for (const auto& [name, value] : request.Params()) text += "|p" + name + "=" + value;
  for (const auto& [name, value] : request.Cookies()) text += "|c" + name + "=" + value;
  // No page host here: every name that passes is one of the logon form's.
  const bool local = ClassifyHost(request, kPort, "") != HostKind::kForeign;
  const bool crossSite = IsCrossSite(request, kPort, "");
  const bool ownCaller = IsOwnCallersRequest(request);
  CheckSiteVerdicts(request, local, crossSite, ownCaller);
  text += std::string("|") + (local ? "L" : "-") + (crossSite ? "X" : "-") + (ownCaller ? "O" : "-");
  return text;
}

// Splits the input into pieces whose sizes come from `sizes` in turn (0 stands for the whole rest).
// The log masks are checked once an input, on its whole parse (checkLogMasks).
Parsed Parse(const std::string& input, const std::vector<std::size_t>& sizes, bool checkLogMasks = false) {
  Parsed parsed;
  RequestReader reader;
  auto request = std::make_unique<Request>();
  std::size_t at = 0, turn = 0;
  while (at < input.size() && parsed.requests.size() < 64) {
    std::size_t size = sizes[turn++ % sizes.size()];
    if (size == 0) size = input.size() - at;
    reader.Append(std::string_view(input).substr(at, size));
    at += size;
    for (;;) {
      const ConsumeResult result = reader.Feed(*request);
      if (result == ConsumeResult::NeedMore || result == ConsumeResult::NeedBody) break;
      if (request->Body().size() > Request::kMaxBodyBytes) std::abort();
      parsed.requests.push_back(Describe(*request, result));
      if (checkLogMasks) CheckLogMask(*request);
      if (MaskSecretsInTarget(request->Target()).size() > request->Target().size()) std::abort();
      CheckLaunchPage(*request);
      CheckSharingParams(*request);
      if (result == ConsumeResult::Invalid) return parsed;
      request = std::make_unique<Request>();
    }
    if (reader.Buffered() > RequestReader::kMaxLineBytes + Request::kMaxBodyBytes) std::abort();
  }
  const ConsumeResult rest = reader.FeedRest(*request);
  parsed.requests.push_back(Describe(*request, rest));
  if (checkLogMasks) CheckLogMask(*request);
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first bytes choose the piece sizes of the third split; the rest is the stream.
  const std::size_t choices = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::string input(reinterpret_cast<const char*>(data) + 1 + choices, size - 1 - choices);
  // The reader looks for a line's end again at every piece, so the pieces of
  // a stream near the size limits are larger: the fuzzer stays fast on them.
  const std::size_t scale = input.size() > kSmallStream ? kLargePieceScale : 1;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 1; i <= choices; ++i) sizes.push_back((data[i] % 32 + 1) * scale);
  if (sizes.empty()) sizes.push_back(3 * scale);

  const Parsed whole = Parse(input, {0}, true);
  if (!(Parse(input, {scale}) == whole)) std::abort();
  if (!(Parse(input, sizes) == whole)) std::abort();
  return 0;
}
