// The writers of the peer exchange put every field where a peer reads it,
// and refuse what a peer's reader would refuse; the version and relay port
// rules.
#include "transfer/TransferWire.h"

#include <gtest/gtest.h>

#include "tests/transfer/WireBytes.h"
#include "transfer/TransferWireReader.h"

using namespace transferwire;
using namespace wirebytes;

namespace {

// Taking each byte as unsigned char matters: with a signed char, 0xef would be negative and c >> 4
// would index before the start of digits. Here 0xef gives e, then f, with a space before each byte
// but the first.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(TransferWire, FieldsAreLittleEndianAtTheirPlaces) {
  std::string request;
  // Twenty-three bytes come out: a 32-bit tag of 239, the id length 2 and "ab", the name length 1
  // and "c", then the size in eight bytes. The size needs more than 32 bits, so a writer that
  // narrowed it would lose the 01.
  ASSERT_TRUE(AppendFileRequest(request, {"ab", "c", 0x0102030405}));
  EXPECT_EQ(Hex(request), "ef 00 00 00 02 00 00 00 61 62 01 00 00 00 63 05 04 03 02 01 00 00 00");
  EXPECT_EQ(Hex(EncodeInt32(kEndSession)), "fe 00 00 00");
  // The reply codes are signed, so negative ones go out in two's complement: -1 is four ff bytes
  // and -4 is fc ff ff ff.
  EXPECT_EQ(Hex(EncodeInt32(kRefused)), "ff ff ff ff");
  EXPECT_EQ(Hex(EncodeInt32(kHashing)), "fc ff ff ff");
  EXPECT_EQ(Hex(EncodeOffset(1000)), "e8 03 00 00 00 00 00 00");
  std::string low;
  ASSERT_TRUE(AppendLowConnect(low, "bob"));
  EXPECT_EQ(Hex(low), "01 03 00 00 00 62 6f 62");
  std::string prefix;
  ASSERT_TRUE(AppendRelayPrefix(prefix, RelaySide::Downloader, "alice", "bob"));
  // Here the tag and both lengths take one byte each, unlike the four-byte length in the low
  // connect above.
  EXPECT_EQ(prefix, Byte(0x10) + Byte(5) + "alice" + Byte(3) + "bob");
}

TEST(TransferWire, TheTwoRelayPrefixesNameThePairInOppositeOrder) {
  std::string downloader, uploader;
  ASSERT_TRUE(AppendRelayPrefix(downloader, RelaySide::Downloader, "alice", "bob"));
  // Each side writes its own id first and its peer's second, so the same pair is passed here in
  // reverse.
  ASSERT_TRUE(AppendRelayPrefix(uploader, RelaySide::Uploader, "bob", "alice"));
  TransferWireReader reader;
  std::size_t consumed = 0;
  reader.Expect(TransferWireReader::Frame::RelayPrefix);
  ASSERT_EQ(reader.Feed(downloader, consumed), TransferWireReader::Result::Complete);
  EXPECT_EQ(reader.relaySide(), RelaySide::Downloader);
  EXPECT_EQ(reader.ownId() + ">" + reader.peerId(), "alice>bob");
  // The reader is told again which frame to expect before it is fed the second prefix.
  reader.Expect(TransferWireReader::Frame::RelayPrefix);
  ASSERT_EQ(reader.Feed(uploader, consumed), TransferWireReader::Result::Complete);
  EXPECT_EQ(reader.relaySide(), RelaySide::Uploader);
  EXPECT_EQ(reader.ownId() + ">" + reader.peerId(), "bob>alice");
}

TEST(TransferWire, WritersRefuseWhatAReaderRefusesAndLeaveTheOutputAlone) {
  // One byte over the limit, the smallest length that must be refused.
  const std::string longId(kMaxUserIdBytes + 1, 'u');
  const std::string longName(kMaxNameBytes + 1, 'n');
  struct Row {
    const char* what;
    FileRequest request;
  } rows[] = {
      {"empty id", {"", "a", 1}},        {"id of 256 bytes", {longId, "a", 1}},
      {"empty name", {"u", "", 1}},      {"name over 32 KiB", {"u", longName, 1}},
      {"negative size", {"u", "a", -1}},
  };
  for (const Row& row : rows) {
    // Starting from text that is already there shows both a partial append and a cleared string,
    // which an empty start could hide.
    std::string out = "kept";
    EXPECT_FALSE(AppendFileRequest(out, row.request)) << row.what;
    EXPECT_EQ(out, "kept") << row.what;
  }
  std::string out = "kept";
  EXPECT_FALSE(AppendLowConnect(out, ""));
  EXPECT_FALSE(AppendLowConnect(out, longId));
  EXPECT_FALSE(AppendRelayPrefix(out, RelaySide::Uploader, "a", longId));
  EXPECT_FALSE(AppendRelayPrefix(out, RelaySide::Uploader, "", "b"));
  EXPECT_EQ(out, "kept");
  // The largest of each is still written, and read back whole.
  std::string largest;
  // A size of 0 is accepted, so -1 in the rows above is the first refused value. The reader below
  // gets no Expect call, so a new one must already be waiting for a file request.
  ASSERT_TRUE(AppendFileRequest(largest, {std::string(kMaxUserIdBytes, 'u'), std::string(kMaxNameBytes, 'n'), 0}));
  TransferWireReader reader;
  std::size_t consumed = 0;
  EXPECT_EQ(reader.Feed(largest, consumed), TransferWireReader::Result::Complete);
  EXPECT_EQ(consumed, largest.size());
  EXPECT_EQ(reader.request().name.size(), kMaxNameBytes);
}

// Only refusals are rewritten for old versions; kAccepted passes through. Versions compare as
// text, so "0.9" counts as later than "0.85" ('9' > '8') and "0.100" as earlier ('1' < '8'). An
// empty version would sort before everything, yet it must keep the exact code, so it needs its own
// check.
TEST(TransferWire, ClientsBefore085GetMinusOneForEveryRefusal) {
  struct Row {
    const char* version;
    std::int32_t code;
    std::int32_t sent;
  } rows[] = {
      {"0.84", kNoPermission, kRefused},
      {"0.80", kSizeDiffers, kRefused},
      {"0.84", kHashing, kRefused},
      {"0.85", kNoPermission, kNoPermission},
      {"0.87", kSizeDiffers, kSizeDiffers},
      {"", kNoPermission, kNoPermission},
      {"0.9", kHashing, kHashing},
      {"0.84", kAccepted, kAccepted},
      {"0.84", kRefused, kRefused},
      // Byte-wise, as the clients have always compared.
      {"0.100", kNoPermission, kRefused},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ReplyForPeerVersion(row.code, row.version), row.sent) << row.version << " " << row.code;
  }
}

TEST(TransferWire, RelayPortZeroMeans7011AndNonPortsAreRefused) {
  EXPECT_EQ(RelayPort(0), std::optional<std::uint16_t>(7011));
  EXPECT_EQ(RelayPort(7012), std::optional<std::uint16_t>(7012));
  EXPECT_EQ(RelayPort(65535), std::optional<std::uint16_t>(65535));
  EXPECT_EQ(RelayPort(-1), std::nullopt);
  // The range has to be checked before narrowing to 16 bits: 65536 and 1 << 40 would both become 0
  // and turn into 7011, and -1 would become 65535.
  EXPECT_EQ(RelayPort(65536), std::nullopt);
  EXPECT_EQ(RelayPort(std::int64_t{1} << 40), std::nullopt);
}

}  // namespace
