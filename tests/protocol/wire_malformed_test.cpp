// Every class of malformed input ends in deserialization_exception with its
// message, never in a crash or an allocation sized from the wire.
#include <gtest/gtest.h>

#include "protocol/Message.h"
#include "protocol/WireAccess.h"
#include "protocol/WireCodec.h"
#include "protocol/WireExceptions.h"
#include "tests/protocol/WireTestUtil.h"

namespace {

// encode_bytes puts the payload's real length in front, so the outer block is consistent and the
// fault reported is the one placed inside it.
std::string RawBlock(const std::string& payload) { return encode_bytes(payload.data(), payload.size()); }

// Start of a map payload: a one-letter name, which takes 4 bytes, then the field count in 5. With
// count 0 these are the 9 payload bytes quoted in the table below.
std::string MapPayloadHead(std::uint32_t count) {
  return encode_bytes("m", 1) + WireLong(static_cast<std::int32_t>(count)).Serialize();
}

// Returns the fault's message, or a text that matches no expected message when decoding succeeds.
// Other exception types pass through and fail the calling test.
std::string DecodeError(const std::string& block) {
  try {
    deserialize_message(block);
  } catch (const Halcor::deserialization_exception& e) {
    return e.what();
  }
  return "no exception";
}

std::string ListError(const std::string& encoded) {
  try {
    deserialize_list_value(encoded);
  } catch (const Halcor::deserialization_exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(WireMalformed, EachFaultGivesItsMessage) {
  // After the count a field is a name, a type byte and a value. Type 1 announces a long, whose
  // payload must be 4 bytes.
  std::string longWithFivePayload = MapPayloadHead(1) + encode_bytes("n", 1) + '\x01' + encode_bytes("12345", 5);
  // The value after the type byte is well formed, so the type is the only fault.
  std::string typeFourInMap = MapPayloadHead(1) + encode_bytes("n", 1) + '\x04' + WireLong(1).Serialize();
  // A name long enough to pass the count check, then nothing.
  std::string typeByteMissing = MapPayloadHead(1) + encode_bytes("nnnnnnnnn", 9);
  // Truncated mid-value: the field's string says 200 bytes but 10 follow.
  std::string valueCut = MapPayloadHead(1) + encode_bytes("n", 1) + '\x00' +
                         encode_bytes(std::string(200, 'x').data(), 200).substr(0, 14);
  // The numbers follow from the encoding: 9 payload bytes and a 1-byte header make 10, and the
  // extra "x" makes 11. The 200-byte string has a 4-byte header, so 204 bytes are expected where
  // 14 remain.
  struct Row {
    const char* what;
    std::string block;
    std::string message;
  } rows[] = {
      {"three bytes", Bytes("01 02 03"),
       "unable to deserialize packet: expected a minimum of 4 bytes, received only 3"},
      {"empty", "", "unable to deserialize packet: expected a minimum of 4 bytes, received only 0"},
      {"block longer than its header", RawBlock(MapPayloadHead(0)) + "x",
       "unable to deserialize packet: header indicates 9 bytes of data, received 11 bytes, but expecting 10"},
      {"long of five bytes", RawBlock(longWithFivePayload),
       "Incorrect length of raw data for WireLong (got 5, expecting 4)"},
      {"type byte 4 in a map", RawBlock(typeFourInMap), "Unrecognized value type during deserialize:4"},
      {"no type byte", RawBlock(typeByteMissing),
       "Insufficient data remaining after deserialization (0 but expecting 1 )"},
      {"value cut short", RawBlock(valueCut),
       "Insufficient data remaining after deserialization (14 but expecting 204 )"},
      {"payload too short for a name", Bytes("00 00 00 00"),
       "unable to deserialize packet: expected a minimum of 4 bytes, received only 0"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DecodeError(row.block), row.message) << row.what;
  }
}

TEST(WireMalformed, ListFaults) {
  // List items carry no name: the type byte follows the count directly.
  std::string typeFour = WireLong(1).Serialize() + '\x04' + WireLong(1).Serialize();
  EXPECT_EQ(ListError(RawBlock(typeFour)), "Unrecognized value type 4");
  // One byte shorter than its header implies.
  WireList list;
  // The payload is 5 bytes of count, 1 type byte and 7 bytes of string, 13 in all. With its header
  // the block has 14 bytes, and the cut leaves 13.
  AppendStringToList(list, WireString("abcdef"));
  std::string encoded = list.Serialize();
  EXPECT_EQ(ListError(encoded.substr(0, encoded.size() - 1)),
            "unable to deserialize packet: header indicates 13 bytes of data, received 13 bytes, but expecting 14");
}

// The count is multiplied by the least an element can take. A map field needs 9 bytes (name 4,
// type 1, value 4), and 4294967295 * 9 = 38654705655; a list item needs 5. These products do not
// fit in 32 bits.
TEST(WireMalformed, CountsBeyondTheDataAreRefusedBeforeReading) {
  // Four billion fields announced in a 20-byte payload: refused at once.
  EXPECT_EQ(DecodeError(RawBlock(MapPayloadHead(0xFFFFFFFFu))),
            "Insufficient data remaining after deserialization (0 but expecting 38654705655 )");
  // -1 is read as the unsigned count 4294967295, while one item of 6 bytes follows.
  std::string hugeList = WireLong(-1).Serialize() + '\x01' + WireLong(1).Serialize();
  EXPECT_EQ(ListError(RawBlock(hugeList)),
            "Insufficient data remaining after deserialization (6 but expecting 21474836475 )");
}

TEST(WireMalformed, NestingDepthIsBounded) {
  auto nest = [](int depth) {
    // depth lists inside each other, innermost empty.
    std::string value = WireList().Serialize();
    // Starts at 1 because the empty list is already one level deep.
    for (int i = 1; i < depth; ++i) {
      std::string payload = WireLong(1).Serialize() + '\x03' + value;
      value = encode_bytes(payload.data(), payload.size());
    }
    return value;
  };
  // The limit is inclusive: exactly kMaxNestingDepth levels are accepted, one more is refused.
  EXPECT_NO_THROW(deserialize_list_value(nest(wire::kMaxNestingDepth)));
  EXPECT_EQ(ListError(nest(wire::kMaxNestingDepth + 1)),
            "unable to deserialize packet: values nested deeper than " + std::to_string(wire::kMaxNestingDepth));
  // A depth bomb as a peer could send it in one block: thousands of levels.
  EXPECT_NE(ListError(nest(3000)), "no exception");
}

TEST(WireMalformed, EveryTruncationAndByteFlipOfAValidBlockFailsCleanly) {
  Message message("contact_list");
  auto contacts = std::make_shared<WireList>();
  Message entry("bob");
  entry.SetString("nickname", "Bob");
  entry.SetLong("online_status", 1);
  AppendMessageToList(*contacts, WireMap(entry));
  message.SetValue("contacts", contacts);
  message.SetString("note", std::string(150, 'n'));
  std::string block = WireMap(message).Serialize();

  // The loop stops before the full size, so each block tried is a proper prefix, shorter than its
  // header states.
  for (std::size_t length = 0; length < block.size(); ++length) {
    EXPECT_THROW(deserialize_message(block.substr(0, length)), Halcor::deserialization_exception) << length;
  }
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Flips the lowest bit, the highest bit, then all eight. The lowest one turns type byte 1 into
    // 0, so a long is read as a string.
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = block;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      // Either outcome is accepted, but an exception of another type still fails the test.
      try {
        deserialize_message(damaged);  // may still be a valid message
      } catch (const Halcor::deserialization_exception&) {
      }
    }
  }
}

}  // namespace
