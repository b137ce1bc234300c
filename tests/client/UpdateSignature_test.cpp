// The description's Ed25519 signature and the package's SHA-256.
#include "client/UpdateSignature.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/UpdateTestKey.h"

namespace {

TEST(UpdateSignatureTest, OnlyTheKeysSignatureOfTheseBytesVerifies) {
  const std::string message = "<program version=\"0.88\" build=\"1\"/>\n";
  const std::string signature = SignWithUpdateTestKey(message);
  ASSERT_EQ(signature.size(), 64u);
  const std::string key = UpdateTestPublicKeyHex();
  EXPECT_TRUE(VerifyEd25519(key, message, signature));

  // One hex digit is changed to another hex digit, so the key keeps its form and length and is
  // refused for its value.
  std::string otherKey = key;
  otherKey[0] = otherKey[0] == '0' ? '1' : '0';
  std::string flipped = signature;
  // Flips the lowest bit of one byte; the length stays 64, so the failure comes from the
  // signature's content.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  const struct {
    const char* what;
    std::string key;
    std::string message;
    std::string signature;
  } rows[] = {
      {"another message", key, message + " ", signature},
      {"a changed signature", key, message, flipped},
      {"a short signature", key, message, signature.substr(0, 63)},
      {"no signature", key, message, ""},
      {"another key", otherKey, message, signature},
      {"a key that is not hex", std::string(64, 'z'), message, signature},
      {"a short key", key.substr(0, 62), message, signature},
  };
  // Each row spoils one thing and keeps the other two from the accepted call above, so a refusal
  // has that one cause.
  for (const auto& row : rows) EXPECT_FALSE(VerifyEd25519(row.key, row.message, row.signature)) << row.what;
}

TEST(UpdateSignatureTest, HashesAFileAndMeasuresIt) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("a"), "abc"));
  std::string sha256;
  std::int64_t size = 0;
  ASSERT_TRUE(HashFile(dir.File("a"), sha256, size));
  // The well-known SHA-256 of "abc", in small hex letters; the size is counted in bytes, here 3.
  EXPECT_EQ(sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(HashFile(dir.File("missing"), sha256, size));
}

}  // namespace
