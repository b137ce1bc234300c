// A socket diagnostics reply as the owner lookup reads it: any bytes give an
// answer without a read past them, and only a socket message says whose it is.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/SockDiagOwnerLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::SockDiagOwnerLookup::Tuple asked;
  asked.family = AF_INET;
  const in_addr_t loopback = htonl(INADDR_LOOPBACK);
  std::memcpy(asked.sourceAddress.data(), &loopback, sizeof loopback);
  std::memcpy(asked.destinationAddress.data(), &loopback, sizeof loopback);
  asked.sourcePort = htons(40000);
  asked.destinationPort = htons(8099);
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  using Kind = platform::SockDiagOwnerLookup::Answer::Kind;
  const auto answer = platform::SockDiagOwnerLookup::ParseReply(reply, 1, asked);
  if (answer.kind == Kind::kFailed && answer.error.empty()) std::abort();
  if (answer.kind != Kind::kSocket && (answer.exact || answer.uid != 0 || answer.inode != 0)) std::abort();
  return 0;
}
