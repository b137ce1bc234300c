// The shared zlib helpers: exact output of the builders' packing, and a
// bounded unpacking of what peers send.
#include <gtest/gtest.h>

#include <random>

#include "base/Compression.h"
#include "tests/protocol/WireTestUtil.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(Compression, KnownStreamsAndRoundTrips) {
  // These streams fix the compression settings as well as the format. The last four bytes are the
  // Adler-32 of the input: for "abc" 1 + 97 + 98 + 99 = 295 = 0x0127 in the low half and 98 + 196
  // + 295 = 589 = 0x024D in the high half.
  EXPECT_EQ(Hex(CompressString("")), "78 9C 03 00 00 00 00 01");
  EXPECT_EQ(Hex(CompressString("abc")), "78 9C 4B 4C 4A 06 00 02 4D 01 27");

  // A fixed seed packs the same noise on each run.
  std::mt19937 random(7);
  std::string noise(600 * 1024, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "<file name=\"" + std::to_string(i) + ".jpg\"/>\n";
  // Incompressible input larger than input + 128 bytes of room must still pack.
  for (const std::string* input : {&noise, &text}) {
    std::string packed = CompressString(*input);
    ASSERT_FALSE(packed.empty());
    std::string back;
    ASSERT_TRUE(UncompressString(packed, back));
    EXPECT_EQ(back, *input);
    EXPECT_EQ(DecompressChunk(packed), *input);
  }
}

TEST(Compression, UnpackingIsBoundedAndSaysOnceWhyItFailed) {
  const std::string text(100000, 'a');
  const std::string packed = CompressString(text);
  // A small bomb: 64 MiB of zeros packs into about 64 KiB.
  const std::string bomb = CompressString(std::string(64u << 20, '\0'));
  ASSERT_LT(bomb.size(), 100u * 1024);
  const std::string big = CompressString(std::string(4u << 20, 'q'));

  // A cap equal to the output size is enough, and bytes after the stream are ignored. The stream
  // without its last four bytes holds the full text but still fails, because zlib reports the end
  // only after the checksum.
  struct Case {
    const char* what;
    std::string input;
    std::size_t cap;
    bool ok;
    std::size_t size;  // of the output when ok
  } cases[] = {
      {"a large chunk in one pass", big, kMaxDecompressedChunk, true, 4u << 20},
      {"exactly at the cap", CompressString(std::string(1u << 20, 'z')), 1u << 20, true, 1u << 20},
      {"one byte above the cap", CompressString(std::string((1u << 20) + 1, 'z')), 1u << 20, false, 0},
      {"an empty stream under a cap of 0", CompressString(""), 0, true, 0},
      {"bytes after the end of the stream", packed + "trailing", kMaxDecompressedChunk, true, text.size()},
      {"a stream cut in half", packed.substr(0, packed.size() / 2), kMaxDecompressedChunk, false, 0},
      {"a stream without its checksum", packed.substr(0, packed.size() - 4), kMaxDecompressedChunk, false, 0},
      {"no stream at all", "not zlib at all", kMaxDecompressedChunk, false, 0},
      {"nothing", "", kMaxDecompressedChunk, false, 0},
      {"a bomb", bomb, 1u << 20, false, 0},
      {"a bomb under the default cap", bomb, kMaxDecompressedChunk, false, 0},
  };
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log runs through all cases, so each case compares with the counts before it.
    const std::size_t linesBefore = log.Lines().size();
    const int failuresBefore = log.Count("uncompress failed");
    // Must be replaced on success and emptied on failure, where size is 0.
    std::string out = "stale";
    EXPECT_EQ(UncompressString(c.input, out, c.cap), c.ok);
    EXPECT_EQ(out.size(), c.size);
    // Only the case with trailing bytes has this size, and its output must not contain them.
    if (c.ok && c.size == text.size()) {
      EXPECT_EQ(out, text);
    }
    // One pass: a success writes nothing, a failure one line that says why.
    EXPECT_EQ(log.Lines().size() - linesBefore, c.ok ? 0u : 1u);
    EXPECT_EQ(log.Count("uncompress failed") - failuresBefore, c.ok ? 0 : 1);
  }
  // No flag comes back here, so a failure looks the same as an empty chunk.
  EXPECT_EQ(DecompressChunk("not zlib at all"), "");
  EXPECT_EQ(DecompressChunk(bomb), "");
}

}  // namespace
