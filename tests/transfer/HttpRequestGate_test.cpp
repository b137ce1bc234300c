// The gate of the HTTP file requests. The cipher has no integrity check,
// and the asking friend knows the plaintext of the request the service made
// for them, so they can rewrite its user under the same vector: such a
// request is refused unless the connection it came on is that user's. A
// vector is taken once, and the vectors kept are bounded in number and time.
#include "transfer/HttpRequestGate.h"

#include <gtest/gtest.h>

#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"

namespace {

const std::string kGateKey = RelayQueryCipher::KeyForSession("owner's session");

std::string GateVector(int seed) {
  std::string vector(RelayQueryCipher::kVectorBytes, '\0');
  for (std::size_t i = 0; i < vector.size(); ++i) vector[i] = static_cast<char>(seed * 29 + i * 11);
  return vector;
}

// The request the service makes for the asker, under a vector of its own for each seed.
HttpPortRequest::Encrypted IssuedFor(const std::string& plain, int seed) {
  return {RelayQueryCipher::ToHex(*RelayQueryCipher::Encrypt(kGateKey, GateVector(seed), plain)),
          RelayQueryCipher::ToHex(GateVector(seed))};
}

// What an asker who knows the issued request's plaintext makes of it: the
// key stream (cipher XOR plain) laid over another text of at most its length.
HttpPortRequest::Encrypted RewrittenOver(const HttpPortRequest::Encrypted& issued, const std::string& plain,
                                     const std::string& wanted) {
  const std::string cipher = *RelayQueryCipher::FromHex(issued.data);
  std::string forged = wanted;
  for (std::size_t i = 0; i < forged.size(); ++i) forged[i] = static_cast<char>(forged[i] ^ cipher[i] ^ plain[i]);
  return {RelayQueryCipher::ToHex(forged), issued.vector};
}

bool IsGateContact(const std::string& user) { return user == "mallory" || user == "bob"; }

// A connection that is mallory's: from her address, or relayed for her.
HttpRequestGate::Origin MallorysConnection() {
  return {"a connection from 127.0.0.5", IsGateContact, [](const std::string& user) { return user == "mallory"; }};
}

const std::string kMallorysRequestPlain = "file=mallory-shared%5Ca.txt&size=10&user=mallory";
const std::string kBobsRequestPlain = "file=bob-only%5Cdiary.txt&size=10&user=bob";

TEST(HttpRequestGate, AFriendsRequestIsServedOnlyOnTheirOwnConnectionAndOnce) {
  LogCapture log;
  HttpRequestGate gate;
  const HttpPortRequest::Encrypted issued = IssuedFor(kMallorysRequestPlain, 1);
  const HttpPortRequest::Encrypted forged = RewrittenOver(issued, kMallorysRequestPlain, kBobsRequestPlain);
  ASSERT_LE(kBobsRequestPlain.size(), kMallorysRequestPlain.size());
  // The forgery decrypts to bob's request: only the connection tells them apart.
  ASSERT_EQ(RelayQueryCipher::Decrypt(kGateKey, forged.data, forged.vector), kBobsRequestPlain);

  EXPECT_FALSE(gate.Admit(kGateKey, forged, MallorysConnection()));
  EXPECT_EQ(log.Count("HTTP.S.T: a file request for bob came on a connection from 127.0.0.5, which is not that "
                      "friend's; refused"),
            1);

  const std::optional<HttpPortRequest::Request> own = gate.Admit(kGateKey, issued, MallorysConnection());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->user, "mallory");
  EXPECT_EQ(own->file, "mallory-shared\\a.txt");

  EXPECT_FALSE(gate.Admit(kGateKey, issued, MallorysConnection())) << "sent again";
  EXPECT_EQ(log.Count("a file request of mallory on a connection from 127.0.0.5 comes with a vector already used"), 1);

  // The relay's message names bob; the request it carries names mallory.
  const HttpRequestGate::Origin relayedForBob{"the relay's request for bob", IsGateContact,
                                              [](const std::string& user) { return user == "bob"; }};
  EXPECT_FALSE(gate.Admit(kGateKey, IssuedFor(kMallorysRequestPlain, 2), relayedForBob));
  EXPECT_EQ(log.Count("a file request for mallory came on the relay's request for bob, which is not that friend's"),
            1);
  // Nothing of the request's secret texts reaches the log.
  EXPECT_EQ(log.Count(issued.data), 0);
  EXPECT_EQ(log.Count(issued.vector), 0);
}

TEST(HttpRequestGate, TheVectorsKeptAreBoundedInNumberAndTime) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  HttpRequestGate gate({4, std::chrono::seconds(60)});
  const auto admit = [&](int seed) {
    return gate.Admit(kGateKey, IssuedFor(kMallorysRequestPlain, seed), MallorysConnection());
  };
  for (int seed = 1; seed <= 6; ++seed) EXPECT_TRUE(admit(seed)) << seed;
  EXPECT_EQ(gate.VectorsKept(), 4u);
  EXPECT_FALSE(admit(6)) << "the newest is kept";
  EXPECT_FALSE(admit(3)) << "the oldest still kept";

  env.Advance(std::chrono::seconds(59));
  EXPECT_FALSE(admit(5)) << "not yet expired";
  env.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(admit(7));
  EXPECT_EQ(gate.VectorsKept(), 1u) << "the expired vectors are gone";
}

// Anyone can send what does not decrypt to a request: where the origin
// counts such requests, they write no line; a request that decrypts and is
// refused all the same keeps its line.
TEST(HttpRequestGate, WhatDoesNotDecryptIsToldToTheOriginInsteadOfTheLog) {
  LogCapture log;
  HttpRequestGate gate;
  int undecryptable = 0;
  HttpRequestGate::Origin origin = MallorysConnection();
  origin.undecryptable = [&] { ++undecryptable; };
  const HttpPortRequest::Encrypted issued = IssuedFor(kMallorysRequestPlain, 1);
  const struct {
    const char* what;
    HttpPortRequest::Encrypted request;
  } cases[] = {
      {"no hexadecimal", {"zz", issued.vector}},
      {"a short vector", {issued.data, "0011"}},
      {"random bytes", {RelayQueryCipher::ToHex("random bytes of a stranger"), issued.vector}},
  };
  for (const auto& c : cases) EXPECT_FALSE(gate.Admit(kGateKey, c.request, origin)) << c.what;
  EXPECT_EQ(undecryptable, 3);
  EXPECT_EQ(log.Count("HTTP.S.T: "), 0);
  EXPECT_FALSE(gate.Admit(kGateKey, RewrittenOver(issued, kMallorysRequestPlain, kBobsRequestPlain), origin));
  EXPECT_EQ(log.Count("which is not that friend's; refused"), 1);
  EXPECT_EQ(undecryptable, 3);
}

}  // namespace
