/*
 * Tests two functions for host names below localhost: one judges a whole string as a host, the
 * other searches free text and puts a star in place of the labels before localhost. Both tests are
 * tables of input and expected result. The check takes its input literally, while the masking also
 * finds encoded or malformed spellings, so the two can differ on one string: a..localhost is
 * refused as a name, yet in a text it becomes *.localhost.
 */
#include "base/LocalhostName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kPageHost = "0f1e2d3c4b5a69788796a5b4c3d2e1f0.localhost";

TEST(LocalhostNameTest, NamesBelowLocalhostAreLabelsBeforeTheLabelLocalhost) {
  // Letter case and one final dot make no difference; a second final dot, an empty label, a port
  // or a user part gives false. Nothing is decoded, so a%2Elocalhost fails too.
  const std::pair<std::string, bool> cases[] = {
      {kPageHost, true},
      {"0F1E2D3C4B5A69788796A5B4C3D2E1F0.LocalHost", true},
      {std::string(kPageHost) + ".", true},
      {"a-b.c.localhost", true},
      {"localhost.localhost", true},
      {"localhost", false},
      {"localhost.", false},
      {".localhost", false},
      {"a..localhost", false},
      {"a.localhost..", false},
      {".a.localhost", false},
      {"a_b.localhost", false},
      {"a b.localhost", false},
      {"a%2Elocalhost", false},
      {"a.localhost:8099", false},
      {"me@a.localhost", false},
      {"a.localhost.evil.test", false},
      {"a.localhosts", false},
      {"a.mylocalhost", false},
      {"127.0.0.1", false},
      {"", false},
  };
  for (const auto& [host, below] : cases) EXPECT_EQ(IsNameBelowLocalhost(host), below) << host;
}

TEST(LocalhostNameTest, EveryNameBelowLocalhostInATextIsMasked) {
  // The label alone, without .localhost, so that rows can join the two with an encoded or split
  // separator.
  const std::string hex = std::string(kPageHost).substr(0, 32);
  // %2525252E needs four rounds of decoding to become a dot: %25252E, %252E, %2E, then the dot
  // itself. Text around a name keeps its encoding, as the %3A8099%2F after a masked name shows.
  const std::pair<std::string, std::string> cases[] = {
      {"Host: " + std::string(kPageHost) + ":8099", "Host: *.localhost:8099"},
      {"the host " + std::string(kPageHost), "the host *.localhost"},
      {"the host " + std::string(kPageHost) + ".:8099", "the host *.localhost.:8099"},
      {"the host A-b.C.LocalHost:8099", "the host *.localhost:8099"},
      {"the host me@" + std::string(kPageHost) + ":8099", "the host me@*.localhost:8099"},
      {"http://" + std::string(kPageHost) + ":8099/903 took 0.200 sec", "http://*.localhost:8099/903 took 0.200 sec"},
      {"CONNECT " + std::string(kPageHost) + ":8099 HTTP/1.1", "CONNECT *.localhost:8099 HTTP/1.1"},
      {"/x?next=http%3A%2F%2F" + hex + "%2Elocalhost%3A8099%2F", "/x?next=http%3A%2F%2F*.localhost%3A8099%2F"},
      {"/x?h=%30" + hex.substr(1) + ".%6C%6F%63%61%6C%68%6F%73%74", "/x?h=*.localhost"},
      // Encoded again and again, or with what a URL parser drops between the labels.
      {"/x?h=" + hex + "%252elocalhost", "/x?h=*.localhost"},
      {"/x?h=" + hex + ".%256cocalhost&n=1", "/x?h=*.localhost&n=1"},
      {"/x?h=" + hex + "%2525252E%25256C%256Fcalhost", "/x?h=*.localhost"},
      {"/x?h=" + hex + "%0a.localhost", "/x?h=*.localhost"},
      {"/x?h=" + hex + "%0D%0A.local%09host:1", "/x?h=*.localhost:1"},
      {"the host " + hex + "\n.localhost", "the host *.localhost"},
      {"a.localhost\nb.test and a.localhost%0Ab", "*.localhost\nb.test and *.localhost%0Ab"},
      {"a.localhost.localhost and b.localhost", "*.localhost and *.localhost"},
      {".localhost.localhost", ".*.localhost"},
      {std::string(kPageHost) + ".evil.test", "*.localhost.evil.test"},
      {"a..localhost", "*.localhost"},
      // Names that hold nothing below localhost stay as they are.
      {"Host: localhost:8099, 127.0.0.1 and [::1]", "Host: localhost:8099, 127.0.0.1 and [::1]"},
      {"a.localhosts b.mylocalhost .localhost", "a.localhosts b.mylocalhost .localhost"},
      {"100%25 done, %zz and a trailing %", "100%25 done, %zz and a trailing %"},
      {"a%0a.test\tb\nlocalhosts %25%32%65localhost", "a%0a.test\tb\nlocalhosts %25%32%65localhost"},
      {"*.localhost", "*.localhost"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(MaskNamesBelowLocalhost(text), masked) << text;
    // The star must not count as a label still to be masked, or text that passes through twice
    // would change again.
    EXPECT_EQ(MaskNamesBelowLocalhost(masked), masked) << "masking again changes nothing: " << masked;
  }
}

}  // namespace
