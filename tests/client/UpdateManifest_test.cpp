// The update description read line by line, and the download address it names.
#include "client/UpdateManifest.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateManifestTest, ReadsTheProgramAndDownloadLines) {
  // Some lines end in \r\n, others in \n, and the last has no ending at all, so the reader must
  // cope with each.
  const std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<update>\r\n"
      "  <program version=\"0.88\" build=\"5100\"/>\r\n"
      "  <download url=\"http://updates.example/pkg/quorvel_0.88.deb\" filesize=\"1\" size=\"123456\" "
      "modified=\"2026 12 01 - 10:00:00\" sha256=\"" + std::string(64, 'A') + "\"/>\n"
      "</update>";
  const UpdateManifest manifest = ReadUpdateManifest(text);
  EXPECT_EQ(manifest.version, "0.88");
  EXPECT_EQ(manifest.build, "5100");
  EXPECT_EQ(manifest.url, "http://updates.example/pkg/quorvel_0.88.deb");
  EXPECT_EQ(manifest.size, 123456);  // not the "filesize" before it
  EXPECT_EQ(manifest.modified, "2026 12 01 - 10:00:00");
  // The hash was written in capitals and is handed back in small letters, the form HashFile gives,
  // so the two can be compared as plain text.
  EXPECT_EQ(manifest.sha256, std::string(64, 'a'));
}

TEST(UpdateManifestTest, BadOrMissingValuesLeaveWhatWasThere) {
  UpdateManifest before;
  before.version = "0.87";
  before.build = "5016";
  before.size = 7;
  const struct {
    const char* line;
    const char* version;
    std::int64_t size;
    bool sha256;
  } rows[] = {
      {"<program build=\"1\"/>", "0.87", 7, false},                       // no version: kept
      {"<program version=\"0.9/>", "0.87", 7, false},                     // no closing quote
      {"<download size=\"-5\"/>", "0.87", -1, false},                     // not a decimal number
      {"<download size=\"99999999999999999999\"/>", "0.87", -1, false},   // would overflow
      {"<download size=\"12\" sha256=\"abc\"/>", "0.87", 12, false},      // too short a hash
      {"version=\"0.99\"", "0.87", 7, false},                             // not on a <program line
  };
  for (const auto& row : rows) {
    // Each row starts from the same earlier values, so a field that the line does not set shows
    // 0.87 or 7 again.
    const UpdateManifest manifest = ReadUpdateManifest(row.line, before);
    EXPECT_EQ(manifest.version, row.version) << row.line;
    // A size that is there but unreadable becomes -1 instead of staying 7, so an old size cannot
    // pass for the new one: "-5" gives -1, while a line without a size keeps 7.
    EXPECT_EQ(manifest.size, row.size) << row.line;
    // The earlier values hold no hash, so an empty one here shows that the three-letter value was
    // not stored.
    EXPECT_EQ(manifest.sha256.empty(), !row.sha256) << row.line;
  }
  // A line is read up to its 1023rd character only.
  const std::string longLine = "<program" + std::string(1100, ' ') + "version=\"9.9\"/>";
  // The 8 characters of the tag and 1100 spaces put the version at character 1109, past the limit,
  // so the earlier one stays.
  EXPECT_EQ(ReadUpdateManifest(longLine, before).version, "0.87");
}

TEST(UpdateManifestTest, OnlyPlainHttpAddressesWithOneSafeFileName) {
  const struct {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* name;  // nullptr: no usable file name
  } rows[] = {
      {"http://updates.example/pkg/q.deb", true, "updates.example", 80, "q.deb"},
      {"HTTP://127.0.0.1:8080/q.deb?x=1", true, "127.0.0.1", 8080, "q.deb"},
      {"https://updates.example/q.deb", false, nullptr, 0, nullptr},
      {"ftp://updates.example/q.deb", false, nullptr, 0, nullptr},
      {"updates.example/q.deb", false, nullptr, 0, nullptr},
      {"http://updates.example:0/q.deb", false, nullptr, 0, nullptr},
      {"http://updates.example:99999/q.deb", false, nullptr, 0, nullptr},
      {"http://user@updates.example/q.deb", false, nullptr, 0, nullptr},
      {"http://updates.example/a b.deb", false, nullptr, 0, nullptr},
      {"http://updates.example/pkg/..", true, "updates.example", 80, nullptr},
      {"http://updates.example/pkg/", true, "updates.example", 80, nullptr},
      {"http://updates.example", true, "updates.example", 80, nullptr},
  };
  for (const auto& row : rows) {
    // Made anew for each row, so that nothing parsed from an earlier address can pass for this
    // row's result.
    HttpAddress address;
    std::string reason;
    ASSERT_EQ(ParseHttpAddress(row.url, address, &reason), row.ok) << row.url;
    if (!row.ok) {
      EXPECT_FALSE(reason.empty()) << row.url;
      // Refused rows have a null host, which must not reach the string comparisons below.
      continue;
    }
    EXPECT_EQ(address.host, row.host) << row.url;
    EXPECT_EQ(address.port, row.port) << row.url;
    std::string name;
    // A good address may still name no file: "/pkg/" ends in a slash and "/pkg/.." names a parent
    // directory, so both parse but give no name. From "/q.deb?x=1" the query is left out.
    EXPECT_EQ(InstallerNameOf(address, name), row.name != nullptr) << row.url;
    if (row.name) EXPECT_EQ(name, row.name) << row.url;
  }
}

}  // namespace
