// The head of a reply the relay upstream sends, as the web interface's
// relaying reply reads it: status line, header lines, redirects, retries
// and the body's length. Whatever the head holds, a redirect goes only to
// the allowed host, never from TLS to plain TCP, within the hop limit and
// to a path that cannot end or split the request line; a relayed head
// carries none of the dropped headers, each name once, and a length only
// when it is the stated plain number of a body relayed as it came.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "webui/ProxyResponse.h"

namespace {

using Plan = ProxyResponse::HeadPlan;

constexpr const char* kAllowedHost = "relay.example";

void CheckRedirect(const ProxyResponse::Upstream& current, const Plan& plan, int hops) {
  if (!plan.next || hops + 1 > ProxyResponse::kMaxHops) std::abort();
  const ProxyResponse::Upstream& next = *plan.next;
  if (AsciiLower(next.host) != kAllowedHost) std::abort();
  if (current.useTls && !next.useTls) std::abort();
  if (next.port.empty() || next.port.size() > 5 || next.port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(next.port) > 65535) {
    std::abort();
  }
  if (next.path.empty() || next.path[0] != '/' || next.path.find('#') != std::string::npos) std::abort();
  for (unsigned char c : next.path) {
    if (c <= 0x20 || c == 0x7F) std::abort();
  }
}

void CheckRelay(const Plan& plan, bool replacing) {
  static const std::set<std::string> kDropped = {"server",           "connection", "set-cookie",
                                                 "set-cookie2",      "keep-alive", "transfer-encoding",
                                                 "proxy-connection", "proxy-authenticate"};
  const int status = plan.status;
  if (status < 0 || status > 999 || status == 301 || status == 302 || status == 303 || status == 307 ||
      status == 308 || status == 500 || status == 503 || plan.next) {
    std::abort();
  }
  if (plan.replaceText && !replacing) std::abort();
  std::set<std::string> names;
  const std::string* length = nullptr;
  for (const auto& [name, value] : plan.headers) {
    const std::string lower = AsciiLower(name);
    if (kDropped.count(lower) != 0 || !names.insert(lower).second) std::abort();
    if (lower == "content-length") {
      if (plan.replaceText || value.empty() || value.find_first_not_of("0123456789") != std::string::npos) std::abort();
      length = &value;
    }
  }
  // A trusted length is the relayed one, read as a number.
  if (plan.length && (!length || std::strtoull(length->c_str(), nullptr, 10) != *plan.length)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: the current upstream's scheme, the hops made and whether text is rewritten.
  ProxyResponse::Upstream current;
  current.host = "Relay.Example";
  current.useTls = (data[0] & 1) != 0;
  current.port = current.useTls ? "443" : "80";
  current.path = "/page";
  const int hops = (data[0] >> 1) % (ProxyResponse::kMaxHops + 2);
  const bool replacing = (data[0] & 0x10) != 0;
  const std::string head(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Plan plan = ProxyResponse::PlanHead(head, current, kAllowedHost, hops, replacing);
  using Kind = Plan::Kind;
  switch (plan.kind) {
    case Kind::kRedirect:
      CheckRedirect(current, plan, hops);
      break;
    case Kind::kRetry:
      if (hops + 1 > ProxyResponse::kMaxHops || plan.next) std::abort();
      break;
    case Kind::kRelay:
      CheckRelay(plan, replacing);
      break;
    default:
      if (plan.next) std::abort();
      break;
  }
  return 0;
}
