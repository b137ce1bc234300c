// Feeds arbitrary bytes through the block framer in pieces, decodes every
// block and checks that what decodes encodes back to a decodable block with
// the same encoding. Also decodes the input as a list value and as a
// compressed chunk, as the controller does with peers' search results.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Compression.h"
#include "protocol/BlockFramer.h"
#include "protocol/Message.h"
#include "protocol/WireCodec.h"
#include "protocol/WireExceptions.h"
#include "protocol/WireList.h"
#include "protocol/WireMap.h"

namespace {

void CheckRoundTrip(const WireMap& decoded) {
  std::string encoded = decoded.Serialize();
  auto again = deserialize_message(encoded);
  if (again->Serialize() != encoded) __builtin_trap();
  (void)decoded.GetMessage().DumpString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the stream arrives: 1 to 256 bytes at a time.
  std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  std::size_t length = size - 1;

  BlockFramer framer(64 * 1024);
  std::string block;
  for (std::size_t at = 0; at < length; at += piece) {
    framer.Append(bytes + at, std::min(piece, length - at));
    for (;;) {
      BlockFramer::Result result = framer.Next(block);
      if (result == BlockFramer::Result::kTooBig) return 0;
      if (result == BlockFramer::Result::kNeedMore) break;
      try {
        CheckRoundTrip(*deserialize_message(block));
      } catch (const Halcor::deserialization_exception&) {
      }
    }
  }

  std::string whole(bytes, length);
  try {
    auto list = deserialize_list_value(whole);
    if (deserialize_list_value(list->Serialize())->Serialize() != list->Serialize()) __builtin_trap();
  } catch (const Halcor::deserialization_exception&) {
  }
  std::string out;
  UncompressString(whole, out, 1u << 20);
  return 0;
}
