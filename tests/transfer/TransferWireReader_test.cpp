// The exchange reader against tables of byte sequences: every good frame is
// read the same whole, byte by byte, and in the pieces Wanted() asks for,
// never past its end; every hostile one is refused at the field that is
// wrong, before any byte it announces is taken.
#include "transfer/TransferWireReader.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/transfer/WireBytes.h"

using namespace wirebytes;
using Frame = TransferWireReader::Frame;
using Fault = TransferWireReader::Fault;
using Result = TransferWireReader::Result;

namespace {

// Both tables build their offset rows from this value, so the bounds move with it: 0 and 100 are
// accepted, while -1 and 101 are refused.
constexpr std::int64_t kFileLength = 100;

// An offset can only be judged against the length of its file, so that frame is announced through
// ExpectOffset, which takes the length. Calling this again on a used reader begins a new frame;
// the good-frame test does so three times per row with one reader.
void Start(TransferWireReader& reader, Frame frame) {
  if (frame == Frame::Offset) {
    reader.ExpectOffset(kFileLength);
  } else {
    reader.Expect(frame);
  }
}

// A frame the reader must accept. The bytes hold exactly one frame and nothing behind it, because
// the test compares the consumed count with their size; the check runs again after each of the
// three ways of feeding.
struct Good {
  const char* what;
  Frame frame;
  std::string bytes;
  std::function<void(const TransferWireReader&)> check;
};

// The rows outlive this function's locals, so the checks that compare with the long id or name
// capture them by copy; a reference would dangle by the time the test calls them.
std::vector<Good> GoodFrames() {
  using transferwire::Opening;
  using transferwire::RelaySide;
  // The longest id and name that are accepted. The hostile table holds the other side of both
  // bounds: an id length of 256 and a name length of 32769.
  const std::string longestId(255, 'i');
  const std::string longestName(32 * 1024, 'n');
  return {
      {"connectivity test", Frame::Opening, Byte(0),
       [](auto& r) { EXPECT_EQ(r.opening(), Opening::ConnectivityTest); }},
      {"direct connect", Frame::Opening, Byte(2), [](auto& r) { EXPECT_EQ(r.opening(), Opening::NormalConnect); }},
      {"LOW_CONNECT", Frame::Opening, Byte(1) + I32(5) + "alice",
       [](auto& r) {
         EXPECT_EQ(r.opening(), Opening::LowConnect);
         EXPECT_EQ(r.ownId(), "alice");
       }},
      {"downloader's relay prefix", Frame::RelayPrefix, Byte(0x10) + Byte(5) + "alice" + Byte(3) + "bob",
       [](auto& r) {
         EXPECT_EQ(r.relaySide(), RelaySide::Downloader);
         EXPECT_EQ(r.ownId(), "alice");
         EXPECT_EQ(r.peerId(), "bob");
       }},
      {"uploader's relay prefix", Frame::RelayPrefix, Byte(0x20) + Byte(255) + longestId + Byte(1) + "a",
       [=](auto& r) {
         // Relay ids carry a one-byte length, unlike the wider length of LOW_CONNECT, so 255 must
         // be read as unsigned; taken as a signed byte it would be -1.
         EXPECT_EQ(r.relaySide(), RelaySide::Uploader);
         EXPECT_EQ(r.ownId(), longestId);
         EXPECT_EQ(r.peerId(), "a");
       }},
      {"request", Frame::Command, Request("alice", "Music\\a b.mp3", 1234567890123),
       [](auto& r) {
         EXPECT_EQ(r.command(), 239);
         EXPECT_EQ(r.request().userId, "alice");
         EXPECT_EQ(r.request().name, "Music\\a b.mp3");
         // This size needs more than 32 bits, so a reader that narrowed it would fail here.
         EXPECT_EQ(r.request().size, 1234567890123);
       }},
      {"request at every bound", Frame::Command, Request(longestId, longestName, 0),
       [=](auto& r) {
         EXPECT_EQ(r.request().userId, longestId);
         EXPECT_EQ(r.request().name, longestName);
         EXPECT_EQ(r.request().size, 0);
       }},
      {"end", Frame::Command, I32(254), [](auto& r) { EXPECT_EQ(r.command(), 254); }},
      {"another command", Frame::Command, I32(7), [](auto& r) { EXPECT_EQ(r.command(), 7); }},
      {"acceptance", Frame::Reply, I32(0), [](auto& r) { EXPECT_EQ(r.reply(), 0); }},
      {"hashing", Frame::Reply, I32(-4), [](auto& r) { EXPECT_EQ(r.reply(), -4); }},
      {"a code above 0", Frame::Reply, I32(77), [](auto& r) { EXPECT_EQ(r.reply(), 77); }},
      {"an unknown refusal", Frame::Reply, I32(-99), [](auto& r) { EXPECT_EQ(r.reply(), -99); }},
      {"offset 0", Frame::Offset, I64(0), [](auto& r) { EXPECT_EQ(r.offset(), 0); }},
      {"offset at the end", Frame::Offset, I64(kFileLength), [](auto& r) { EXPECT_EQ(r.offset(), kFileLength); }},
  };
}

TEST(TransferWireReader, GoodFramesReadTheSameHoweverTheBytesArrive) {
  const std::string following = "\x01\x02next";
  for (const Good& good : GoodFrames()) {
    SCOPED_TRACE(good.what);
    TransferWireReader reader;

    // Whole, with the next frame's bytes behind: those stay.
    Start(reader, good.frame);
    std::size_t consumed = 0;
    ASSERT_EQ(reader.Feed(good.bytes + following, consumed), Result::Complete);
    EXPECT_EQ(consumed, good.bytes.size());
    EXPECT_EQ(reader.Wanted(), 0u);
    good.check(reader);
    // A completed reader stays at Complete and takes nothing until it is started again, so the
    // result alone does not tell a caller that new bytes were read.
    EXPECT_EQ(reader.Feed(following, consumed), Result::Complete);
    EXPECT_EQ(consumed, 0u);

    // One byte at a time.
    Start(reader, good.frame);
    for (std::size_t i = 0; i < good.bytes.size(); ++i) {
      // The piece is a temporary string that dies with this statement, so the final check passes
      // only if the reader has kept its own copy of the ids and names.
      const Result fed = reader.Feed(good.bytes.substr(i, 1), consumed);
      ASSERT_EQ(consumed, 1u);
      // Only the last byte may complete the frame: an eight-byte offset gives NeedMore for i from
      // 0 to 6 and Complete at 7, and a one-byte opening completes at once.
      ASSERT_EQ(fed, i + 1 == good.bytes.size() ? Result::Complete : Result::NeedMore) << i;
    }
    good.check(reader);

    // In the pieces Wanted() asks for: each one moves the reader on and
    // the last ends exactly at the frame's end.
    Start(reader, good.frame);
    std::size_t at = 0;
    Result fed = Result::NeedMore;
    while (fed == Result::NeedMore) {
      const std::size_t wanted = reader.Wanted();
      // Asking for nothing while still reporting NeedMore would feed empty pieces and loop
      // forever.
      ASSERT_GT(wanted, 0u);
      // Checked before the feed because substr silently shortens a piece that runs past the end,
      // which would hide a request for too many bytes.
      ASSERT_LE(at + wanted, good.bytes.size());
      fed = reader.Feed(good.bytes.substr(at, wanted), consumed);
      ASSERT_EQ(consumed, wanted);
      at += wanted;
    }
    EXPECT_EQ(fed, Result::Complete);
    EXPECT_EQ(at, good.bytes.size());
    good.check(reader);
  }
}

TEST(TransferWireReader, HostileFramesAreRefusedAtTheirLengthBeforeWhatTheyAnnounce) {
  // Held in 64 bits because 2^31 is one more than a signed 32-bit integer can hold.
  const std::int64_t twoTo31 = std::int64_t{1} << 31;
  // A valid request as far as the end of its user id, so the rows built on it can fail only at the
  // name length or the size.
  const std::string head = I32(239) + I32(5) + "alice";
  // A frame the reader must refuse. The bytes stop at the last byte of the bad field, since their
  // size is the exact count the reader may consume.
  struct Hostile {
    const char* what;
    Frame frame;
    std::string bytes;  // up to and including the offending field
    Fault fault;
  } rows[] = {
      {"first byte 3", Frame::Opening, Byte(3), Fault::UnknownOpening},
      {"first byte 255", Frame::Opening, Byte(255), Fault::UnknownOpening},
      {"LOW_CONNECT id length 0", Frame::Opening, Byte(1) + I32(0), Fault::UserIdLength},
      {"LOW_CONNECT id length 256", Frame::Opening, Byte(1) + I32(256), Fault::UserIdLength},
      {"LOW_CONNECT id length 2^31", Frame::Opening, Byte(1) + I32(twoTo31), Fault::UserIdLength},
      {"relay side 0x30", Frame::RelayPrefix, Byte(0x30), Fault::UnknownRelaySide},
      {"relay own id length 0", Frame::RelayPrefix, Byte(0x10) + Byte(0), Fault::UserIdLength},
      {"relay peer id length 0", Frame::RelayPrefix, Byte(0x20) + Byte(1) + "a" + Byte(0), Fault::UserIdLength},
      {"id length 0", Frame::Command, I32(239) + I32(0), Fault::UserIdLength},
      {"id length 256", Frame::Command, I32(239) + I32(256), Fault::UserIdLength},
      {"id length 2^31", Frame::Command, I32(239) + I32(twoTo31), Fault::UserIdLength},
      {"id length -1", Frame::Command, I32(239) + I32(-1), Fault::UserIdLength},
      {"name length 0", Frame::Command, head + I32(0), Fault::NameLength},
      {"name length -1", Frame::Command, head + I32(-1), Fault::NameLength},
      {"name of 32 KiB and one byte", Frame::Command, head + I32(32 * 1024 + 1), Fault::NameLength},
      {"name of 1 MiB", Frame::Command, head + I32(1 << 20), Fault::NameLength},
      {"name length 2^31", Frame::Command, head + I32(twoTo31), Fault::NameLength},
      {"size -1", Frame::Command, head + I32(1) + "n" + I64(-1), Fault::NegativeSize},
      {"size -2^63", Frame::Command, head + I32(1) + "n" + I64(INT64_MIN), Fault::NegativeSize},
      {"offset -1", Frame::Offset, I64(-1), Fault::OffsetOutOfRange},
      {"offset past the end", Frame::Offset, I64(kFileLength + 1), Fault::OffsetOutOfRange},
      {"offset 2^63-1", Frame::Offset, I64(INT64_MAX), Fault::OffsetOutOfRange},
  };
  // What a hostile peer sends after the bad field: the megabyte it announced.
  const std::string announced(1 << 20, 'x');
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.what);
    TransferWireReader reader;
    Start(reader, row.frame);
    std::size_t consumed = 0;
    EXPECT_EQ(reader.Feed(row.bytes + announced, consumed), Result::Bad);
    // For "size -1" that is 26 bytes: 13 of head, 4 of name length, 1 of name and 8 of size, with
    // the megabyte behind them untouched.
    EXPECT_EQ(consumed, row.bytes.size());
    EXPECT_EQ(reader.fault(), row.fault);
    // Zero is also what a completed frame gives, so a loop driven by Wanted() ends either way and
    // the caller must look at the result or the fault to tell them apart.
    EXPECT_EQ(reader.Wanted(), 0u);
    // No row has an 'x' in its own bytes, so one found in the name or the id could only come from
    // the announced filler.
    EXPECT_EQ(reader.request().name.find('x'), std::string::npos);
    EXPECT_EQ(reader.ownId().find('x'), std::string::npos);
    // A refused reader takes nothing more, and the next frame starts clean.
    EXPECT_EQ(reader.Feed(announced, consumed), Result::Bad);
    EXPECT_EQ(consumed, 0u);
    reader.Expect(Frame::Command);
    EXPECT_EQ(reader.fault(), Fault::None);
    // Command 254 has no fields after its number, so these bytes alone show that the reader works
    // again.
    EXPECT_EQ(reader.Feed(I32(254), consumed), Result::Complete);
  }
}

TEST(TransferWireReader, WantedNeverAsksForMoreThanTheFieldInHand) {
  // Field by field through a request: a caller reading Wanted() bytes at a
  // time reads 4, 4, 5, 4, 3, 8.
  const std::string bytes = Request("alice", "a.b", 9);
  // No Expect call comes first: a newly built reader already waits for a command frame.
  TransferWireReader reader;
  std::vector<std::size_t> asked;
  std::size_t at = 0, consumed = 0;
  while (reader.Wanted() > 0) {
    asked.push_back(reader.Wanted());
    reader.Feed(bytes.substr(at, asked.back()), consumed);
    at += consumed;
  }
  // In order: the command, the id length, "alice", the name length, "a.b" and the size, 28 bytes
  // in all.
  EXPECT_EQ(asked, (std::vector<std::size_t>{4, 4, 5, 4, 3, 8}));
  // A name announced at 32 KiB is asked for as 32 KiB, never more, and
  // keeps only what arrived.
  reader.Expect(Frame::Command);
  reader.Feed(I32(239) + I32(1) + "u" + I32(32 * 1024) + "abc", consumed);
  // Three of the 32768 name bytes have arrived, so 32765 remain; a field fed in part asks only for
  // its rest.
  EXPECT_EQ(reader.Wanted(), 32u * 1024 - 3);
}

}  // namespace
