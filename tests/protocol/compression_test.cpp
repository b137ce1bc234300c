// The shared zlib helpers: exact output of the builders' packing, and a
// bounded unpacking of what peers send.
#include <gtest/gtest.h>

#include <random>

#include "base/Compression.h"
#include "tests/protocol/WireTestUtil.h"

namespace {

TEST(Compression, KnownStreamsAndRoundTrips) {
  EXPECT_EQ(Hex(CompressString("")), "78 9C 03 00 00 00 00 01");
  EXPECT_EQ(Hex(CompressString("abc")), "78 9C 4B 4C 4A 06 00 02 4D 01 27");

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

TEST(Compression, DamagedOrOversizedStreamsGiveNothing) {
  std::string packed = CompressString(std::string(100000, 'a'));
  std::string out = "stale";
  EXPECT_FALSE(UncompressString(packed.substr(0, packed.size() / 2), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(UncompressString("not zlib at all", out));
  EXPECT_EQ(DecompressChunk("not zlib at all"), "");

  // A small bomb: 64 MiB of zeros packs into about 64 KiB; the cap stops it.
  std::string bomb = CompressString(std::string(64u << 20, '\0'));
  ASSERT_LT(bomb.size(), 100u * 1024);
  EXPECT_FALSE(UncompressString(bomb, out, 1u << 20));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(DecompressChunk(bomb), "");  // default cap, 32 MiB
  // Exactly at the cap is still fine.
  EXPECT_TRUE(UncompressString(CompressString(std::string(1u << 20, 'z')), out, 1u << 20));
  EXPECT_EQ(out.size(), 1u << 20);
}

}  // namespace
