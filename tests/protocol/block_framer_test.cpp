// Cutting a received stream into blocks.
#include <gtest/gtest.h>

#include "protocol/BlockFramer.h"
#include "protocol/Message.h"
#include "protocol/WireCodec.h"
#include "protocol/WireMap.h"

namespace {

// With bodyBytes 0 the message has no field at all: Block("ping") is then 11 bytes, a 4-byte
// header that also holds three of the 10 payload bytes, and the other seven.
std::string Block(const std::string& name, std::size_t bodyBytes = 0) {
  Message message(name);
  if (bodyBytes) message.SetString("d", std::string(bodyBytes, 'x'));
  return WireMap(message).Serialize();
}

TEST(BlockFramer, SplitsAStreamFedInAnyPieces) {
  std::string stream = Block("ping") + Block("contact_list", 1000) + Block("pong") + Block("big", 300000);
  for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(4096), stream.size()}) {
    SCOPED_TRACE(piece);
    BlockFramer framer;
    std::vector<std::string> names;
    std::string block;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      framer.Append(stream.data() + at, std::min(piece, stream.size() - at));
      BlockFramer::Result result;
      // One append can complete several blocks, and the whole stream at once completes all four,
      // so Next is drained before more bytes come.
      while ((result = framer.Next(block)) == BlockFramer::Result::kBlock) {
        names.push_back(deserialize_message(block)->GetMessage().GetName());
      }
      ASSERT_EQ(result, BlockFramer::Result::kNeedMore);
      // Holds even with nothing buffered, so a reader that goes by this number does not ask for
      // zero bytes.
      ASSERT_GT(framer.BytesNeeded(), 0u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ping", "contact_list", "pong", "big"}));
    EXPECT_EQ(framer.Buffered(), 0u);
  }
}

TEST(BlockFramer, AsksForExactlyTheMissingBytes) {
  std::string block = Block("x", 500);
  BlockFramer framer;
  std::string out;
  framer.Append(block.data(), 2);
  EXPECT_EQ(framer.Next(out), BlockFramer::Result::kNeedMore);
  EXPECT_EQ(framer.BytesNeeded(), 2u);
  framer.Append(block.data() + 2, 10);
  EXPECT_EQ(framer.Next(out), BlockFramer::Result::kNeedMore);
  // The payload is 518 bytes (name 4, count 5, field name 4, type 1, string 504), so the block has
  // 522 and 510 are missing.
  EXPECT_EQ(framer.BytesNeeded(), block.size() - 12);
  // A block of three payload bytes or fewer is just its header.
  BlockFramer tiny;
  tiny.Append("\x00\x00\x00\x00", 4);
  EXPECT_EQ(tiny.Next(out), BlockFramer::Result::kBlock);
  EXPECT_EQ(out.size(), 4u);
}

TEST(BlockFramer, RefusesHeadersAboveTheLimitBeforeTheirBody) {
  std::string block(4, '\0');
  // The limit itself is accepted and one more is refused; 0x7FFFFFFF is the largest length the 24
  // plus 7 length bits can hold.
  for (std::uint64_t n : {0x80000ull, 0x80001ull, 0x7FFFFFFFull}) {
    SCOPED_TRACE(n);
    unsigned char header[4];
    // No payload pointer is needed, as from 128 bytes on the header holds only the length.
    encode_length(n, nullptr, header);
    BlockFramer framer;
    std::string out;
    framer.Append(reinterpret_cast<const char*>(header), 4);
    auto result = framer.Next(out);
    if (n == 0x80000) {
      EXPECT_EQ(result, BlockFramer::Result::kNeedMore);
      EXPECT_EQ(framer.BytesNeeded(), n);
    } else {
      EXPECT_EQ(result, BlockFramer::Result::kTooBig);
      EXPECT_EQ(framer.LastPayloadLength(), n);
    }
  }
}

}  // namespace
