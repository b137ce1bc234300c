// The cipher of the HTTP file requests: a vector made once with libmcrypt
// outside this code, round trips, and the hexadecimal texts it refuses
// before they reach the cipher.
#include "transfer/RelayQueryCipher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// Each line is a name, a blank and a value; only the first blank splits, so a value may hold more.
// A file that cannot be opened gives an empty map, which the count check in the test catches
// before a field is looked up.
std::map<std::string, std::string> ReadVector() {
  std::ifstream in(QUORVEL_TRANSFER_TEST_DATA "/relay_query_vector.txt");
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    fields[line.substr(0, space)] = line.substr(space + 1);
  }
  return fields;
}

const std::string kSessionKey = RelayQueryCipher::KeyForSession("a session");

// Makes a raw vector of full length whose bytes climb by 13 and wrap: seed 'a' starts 97, 110,
// 123. The seeds 'a' and 'b' give vectors that differ in every byte.
std::string Vector(char seed) {
  std::string vector(RelayQueryCipher::kVectorBytes, '\0');
  for (std::size_t i = 0; i < vector.size(); ++i) vector[i] = static_cast<char>(seed + i * 13);
  return vector;
}

TEST(RelayQueryCipher, MatchesTheVectorMadeWithLibmcrypt) {
  const auto fields = ReadVector();
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(RelayQueryCipher::KeyForSession("session-0451"), fields.at("key"));
  const std::optional<std::string> vector = RelayQueryCipher::FromHex(fields.at("iv"));
  ASSERT_TRUE(vector);
  const std::optional<std::string> cipher = RelayQueryCipher::Encrypt(fields.at("key"), *vector, fields.at("plain"));
  ASSERT_TRUE(cipher);
  EXPECT_EQ(RelayQueryCipher::ToHex(*cipher), fields.at("cipher"));
  // Encrypt works on raw bytes, while Decrypt takes hexadecimal text, the data before the vector.
  EXPECT_EQ(RelayQueryCipher::Decrypt(fields.at("key"), fields.at("cipher"), fields.at("iv")), fields.at("plain"));
  // Upper-case digits decode the same.
  std::string upper = fields.at("cipher");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(RelayQueryCipher::Decrypt(fields.at("key"), upper, fields.at("iv")), fields.at("plain"));
}

TEST(RelayQueryCipher, RoundTripsAndEndsAtTheFirstZeroByte) {
  // The explicit length of 5 keeps the zero byte and the "cd" behind it in the last string.
  const std::string plains[] = {"x", "file=a&size=1&user=b", std::string(1000, 'q'), std::string("ab\0cd", 5)};
  for (const std::string& plain : plains) {
    SCOPED_TRACE(plain.size());
    const std::optional<std::string> cipher = RelayQueryCipher::Encrypt(kSessionKey, Vector('a'), plain);
    ASSERT_TRUE(cipher);
    // The output is as long as the input, with no padding and no vector attached, so the vector
    // has to travel beside it.
    EXPECT_EQ(cipher->size(), plain.size());
    EXPECT_NE(*cipher, plain);
    // Without a zero byte find gives npos and the whole text is expected; for "ab\0cd" it gives 2,
    // so only "ab" comes back.
    EXPECT_EQ(
        RelayQueryCipher::Decrypt(kSessionKey, RelayQueryCipher::ToHex(*cipher), RelayQueryCipher::ToHex(Vector('a'))),
        plain.substr(0, plain.find('\0')));
  }
  // Another key or vector gives other bytes.
  const std::string plain = "file=a&size=1&user=b";
  const std::string cipher = RelayQueryCipher::ToHex(*RelayQueryCipher::Encrypt(kSessionKey, Vector('a'), plain));
  // An empty result would pass here as well as wrong bytes; what is ruled out is getting the text
  // back.
  EXPECT_NE(RelayQueryCipher::Decrypt(RelayQueryCipher::KeyForSession("another"), cipher,
                                      RelayQueryCipher::ToHex(Vector('a'))),
            plain);
  EXPECT_NE(RelayQueryCipher::Decrypt(kSessionKey, cipher, RelayQueryCipher::ToHex(Vector('b'))), plain);
}

TEST(RelayQueryCipher, RefusesVectorsAndDataThatAreNotWellFormedHex) {
  const std::string vector = RelayQueryCipher::ToHex(Vector('a'));
  const std::string data = RelayQueryCipher::ToHex(*RelayQueryCipher::Encrypt(kSessionKey, Vector('a'), "file=a"));
  struct Case {
    const char* what;
    std::string data;
    std::string vector;
  };
  // The six bytes of text make 12 digits of data, and a full vector has 64. The cases with a bad
  // character keep those lengths, so only the character can cause the refusal. The data past the
  // limit has an even length and is one byte too long.
  const Case cases[] = {
      {"a vector of 62 digits", data, vector.substr(2)},
      {"a vector of 63 digits", data, vector.substr(1)},
      {"a vector of 66 digits", data, vector + "00"},
      {"an empty vector", data, ""},
      {"a vector with a letter past f", data, vector.substr(1) + "g"},
      {"data of an odd length", data + "0", vector},
      {"data with a blank", data.substr(2) + " 1", vector},
      {"data with a sign", "-" + data.substr(1), vector},
      {"no data", "", vector},
      {"data past the limit", std::string(RelayQueryCipher::kMaxDataBytes * 2 + 2, 'a'), vector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(RelayQueryCipher::Decrypt(kSessionKey, c.data, c.vector));
  }
  EXPECT_FALSE(RelayQueryCipher::Decrypt("short key", data, vector));
  EXPECT_FALSE(RelayQueryCipher::Encrypt(kSessionKey, "short vector", "x"));
}

}  // namespace
