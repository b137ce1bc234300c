// The update host's replies come from the network: whatever arrives, in
// whatever pieces, the reader ends (success or a reason), its status is
// three digits, and it never hands on more body than the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/HttpReplyReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte sets the piece size the bytes arrive in.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t at = 0;
  HttpReplyReader reader([&](std::string& buffer, std::string& why) {
    if (at >= input.size()) {
      why = "closed";
      return false;
    }
    buffer.append(input, at, piece);
    at += piece;
    return true;
  });
  HttpReplyHead head;
  std::string why;
  if (!reader.ReadHead(head, why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (head.status < 0 || head.status > 999) std::abort();
  constexpr std::int64_t kCap = 4096;
  std::int64_t received = 0;
  const bool ok = reader.ReadBody(head, kCap, [&](const char*, std::size_t n, std::string&) {
    received += static_cast<std::int64_t>(n);
    return true;
  }, why);
  if (received > kCap) std::abort();
  if (!ok && why.empty()) std::abort();
  if (ok && !head.chunked && (!head.contentLength || received != *head.contentLength)) std::abort();
  return 0;
}
