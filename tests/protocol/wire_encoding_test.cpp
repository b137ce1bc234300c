// The encoding table, both directions, and round trips of nested values.
#include <gtest/gtest.h>

#include "protocol/Message.h"
#include "protocol/WireAccess.h"
#include "protocol/WireCodec.h"
#include "tests/protocol/WireTestUtil.h"

namespace {

std::string Letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Reads one value of a known kind back from its encoding (as inside a map).
WireValuePtr DecodeAs(int type, const std::string& encoded) {
  // A map payload with one field carries the value; decoding it exercises the cursor reader.
  std::string payload = encode_bytes("m", 1) + WireLong(1).Serialize() + encode_bytes("f", 1);
  // The payload is the message name, the field count 1, the field name, this type byte and the
  // value. encode_bytes then adds the block header.
  payload.push_back(static_cast<char>(type));
  payload += encoded;
  std::string block = encode_bytes(payload.data(), payload.size());
  auto map = deserialize_message(block);
  return map->GetMessage().FindShared("f");
}

struct StringRow {
  std::string bytes;
  std::string expectedPrefix;  // hex of the first bytes
  std::size_t encodedSize;
};

// The fourth byte is the length up to 127, and the three before it hold the first payload bytes in
// reverse, zero where there are none: "hi" gives 00 69 68 02. From 128 on the fourth byte has its
// high bit set over the low seven bits of the length, and the first three hold the rest, highest
// byte first: 200 = 1 * 128 + 72 gives 00 00 01 C8.
TEST(WireEncoding, StringsEncodeAndDecodeAsInTheTable) {
  const StringRow rows[] = {
      {"", "00 00 00 00", 4},
      {Bytes("68 69"), "00 69 68 02", 4},
      {Bytes("61 62 63"), "63 62 61 03", 4},
      {Bytes("68 65 6C 6C 6F"), "6C 65 68 05 6C 6F", 6},
      {Letters(127), "63 62 61 7F 64", 128},
      {Letters(128), "00 00 01 80 61", 132},
      {Letters(200), "00 00 01 C8 61", 204},
      {Letters(0x80000), "00 10 00 80 61", 0x80004},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes.size());
    std::string encoded = WireString(row.bytes).Serialize();
    EXPECT_EQ(encoded.size(), row.encodedSize);
    std::size_t prefixBytes = (row.expectedPrefix.size() + 1) / 3;
    EXPECT_EQ(Hex(encoded.substr(0, prefixBytes)), row.expectedPrefix);
    if (row.bytes.size() > 127) {
      EXPECT_EQ(encoded.substr(4), row.bytes);
    } else if (row.bytes.size() > 3) {
      EXPECT_EQ(encoded.substr(4), row.bytes.substr(3));
    }
    auto decoded = DecodeAs(WireValue::kString, encoded);
    EXPECT_TRUE(decoded->EqualsString(row.bytes));
  }
}

// A long is a four-byte payload, highest byte first, behind the same kind of header: 1000 is 00 00
// 03 E8, whose first three bytes go reversed into the header, giving 03 00 00 04 E8.
TEST(WireEncoding, LongsEncodeAndDecodeAsInTheTable) {
  const std::pair<std::int32_t, const char*> rows[] = {
      {7, "00 00 00 04 07"},
      {1000, "03 00 00 04 E8"},
      {-1, "FF FF FF 04 FF"},
      {0, "00 00 00 04 00"},
      {INT32_MIN, "00 00 80 04 00"},
      {INT32_MAX, "FF FF 7F 04 FF"},
  };
  for (const auto& [value, hex] : rows) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Hex(WireLong(value).Serialize()), hex);
    EXPECT_TRUE(DecodeAs(WireValue::kLong, Bytes(hex))->EqualsInt(value));
  }
}

TEST(WireEncoding, MapAndListMatchTheWorkedExamples) {
  Message message("msg");
  message.SetLong("n", 7);
  // The payload has 19 (0x13) bytes: name 4, count 5, field name 4, type 1, long 5. It begins with
  // 67 73 6D 03, the encoded "msg"; the header turns the first three bytes round again, so the
  // block begins with plain 6D 73 67.
  const char* mapHex = "6D 73 67 13 03 00 00 00 04 01 00 00 6E 01 01 00 00 00 04 07";
  EXPECT_EQ(Hex(WireMap(message).Serialize()), mapHex);
  auto decoded = deserialize_message(Bytes(mapHex));
  EXPECT_EQ(decoded->GetMessage().GetName(), "msg");
  EXPECT_EQ(decoded->GetMessage().GetLong("n").GetValue(), 7);

  WireList list;
  AppendStringToList(list, WireString("a"));
  list.Append(std::make_shared<WireLong>(2));
  // A list has no name: count 5, then for each item a type byte and its value, 0 with 4 bytes for
  // the string and 1 with 5 for the long, 16 (0x10) in all.
  const char* listHex = "00 00 00 10 04 02 00 00 00 61 01 01 00 00 00 04 02";
  EXPECT_EQ(Hex(list.Serialize()), listHex);
  auto items = deserialize_list_value(Bytes(listHex))->GetList();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0]->EqualsString("a"));
  EXPECT_TRUE(items[1]->EqualsInt(2));
}

TEST(WireEncoding, HeaderLengths) {
  // The first three bytes are 0x1000, which times 128 is 0x80000; the low seven bits of 0x80 add
  // 0.
  EXPECT_EQ(decode_length(reinterpret_cast<const unsigned char*>("\x00\x10\x00\x80"), 4), 0x80000u);
  // A long-form header with a small length is read with the short-form layout.
  EXPECT_EQ(decode_length(reinterpret_cast<const unsigned char*>("\x00\x00\x00\x85"), 4), 5u);
  // Its first three payload bytes are the (zero) upper header bytes.
  auto value = DecodeAs(WireValue::kString, Bytes("00 00 00 85 6C 6F"));
  EXPECT_TRUE(value->EqualsString(std::string("\0\0\0lo", 5)));
  for (std::uint64_t n : {0ull, 1ull, 3ull, 4ull, 127ull, 128ull, 300ull, 0x80000ull, 0x7FFFFFFFull}) {
    // Up to 127 the header takes its first bytes from the payload, and decoding must not read
    // those x bytes as length. Above that an empty string will do, which spares a 2 GiB payload.
    std::string payload(n <= 127 ? n : 0, 'x');
    unsigned char header[4];
    encode_length(n, payload.data(), header);
    EXPECT_EQ(decode_length(header, 4), n) << n;
  }
  EXPECT_EQ(encoded_size(0), 4u);
  EXPECT_EQ(encoded_size(3), 4u);
  EXPECT_EQ(encoded_size(4), 5u);
  EXPECT_EQ(encoded_size(127), 128u);
  EXPECT_EQ(encoded_size(128), 132u);
}

TEST(WireEncoding, FieldsAreWrittenInByteOrderAndRepeatedNamesKeepTheLast) {
  Message ordered("m");
  ordered.SetLong("b", 2);
  ordered.SetLong("a", 1);
  ordered.SetLong("B", 3);
  std::string payload = ordered.Serialize();
  // Field names in byte order: "B" (0x42) < "a" < "b".
  EXPECT_LT(payload.find(Bytes("00 00 42 01")), payload.find(Bytes("00 00 61 01")));
  EXPECT_LT(payload.find(Bytes("00 00 61 01")), payload.find(Bytes("00 00 62 01")));

  // A payload naming "x" twice, as another implementation might send it.
  std::string twice = encode_bytes("m", 1) + WireLong(2).Serialize();
  // The count 2 before this counts entries, not distinct names.
  for (std::int32_t v : {5, 6}) {
    twice += encode_bytes("x", 1);
    twice.push_back(1);
    twice += WireLong(v).Serialize();
  }
  auto decoded = deserialize_message(encode_bytes(twice.data(), twice.size()));
  EXPECT_EQ(decoded->GetMessage().GetFields().size(), 1u);
  EXPECT_EQ(decoded->GetMessage().GetLong("x").GetValue(), 6);
}

TEST(WireEncoding, NestedValuesSurviveARoundTrip) {
  Message inner("entry");
  // The length is given because the string holds a zero byte, which must not end it on the way.
  inner.SetString("nickname", std::string("bo\0b", 4));
  inner.SetLong("auth_status", -5);
  auto groups = std::make_shared<WireList>();
  AppendStringToList(*groups, WireString(Letters(300)));
  AppendStringToList(*groups, WireString(""));
  inner.SetValue("groups", groups);

  auto contacts = std::make_shared<WireList>();
  for (int i = 0; i < 3; ++i) AppendMessageToList(*contacts, WireMap(inner));
  auto nestedList = std::make_shared<WireList>();
  nestedList->Append(contacts);
  nestedList->Append(std::make_shared<WireList>());

  Message outer("contact_list");
  outer.SetValue("contacts", contacts);
  outer.SetValue("deep", nestedList);
  outer.SetValue("empty_map", std::make_shared<WireMap>(Message("")));
  outer.SetString("big", Letters(70000));

  std::string encoded = WireMap(outer).Serialize();
  auto decoded = deserialize_message(encoded);
  // Holds byte for byte because fields are written in name order, whatever order they were set in.
  EXPECT_EQ(WireMap(decoded->GetMessage()).Serialize(), encoded);

  const Message& back = decoded->GetMessage();
  auto entries = back.GetList("contacts").GetList();
  ASSERT_EQ(entries.size(), 3u);
  Message entry = GetMapInstance(entries[1]).GetMessage();
  EXPECT_EQ(entry.GetName(), "entry");
  EXPECT_EQ(entry.GetString("nickname").GetString(), std::string("bo\0b", 4));
  EXPECT_EQ(entry.GetLong("auth_status").GetValue(), -5);
  EXPECT_EQ(GetStringInstance(entry.GetList("groups").GetList()[0]).GetString(), Letters(300));
  EXPECT_EQ(back.GetList("deep").GetList().size(), 2u);
  EXPECT_EQ(back.GetMap("empty_map").GetMessage().GetFields().size(), 0u);
  EXPECT_EQ(back.GetString("big").GetString(), Letters(70000));
}

TEST(WireEncoding, EveryShortStringLengthRoundTrips) {
  // The first bytes move into the header below 128; every length near the border must come back intact.
  for (std::size_t n = 0; n < 140; ++n) {
    std::string bytes = Letters(n);
    Message message(bytes);
    // The same text is message name, field name and value, so all three cross the border at 128.
    // The block around them crosses it earlier: at n = 39 its payload is 3 * 40 + 6 = 126 bytes,
    // at n = 40 it is 129.
    message.SetString(bytes.empty() ? "k" : bytes, WireString(bytes));
    auto decoded = deserialize_message(WireMap(message).Serialize());
    EXPECT_EQ(decoded->GetMessage().GetName(), bytes);
    EXPECT_EQ(decoded->GetMessage().GetString(bytes.empty() ? "k" : bytes).GetString(), bytes) << n;
  }
}

}  // namespace
