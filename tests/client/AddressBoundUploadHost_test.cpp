/*
 * Checks that an upload host bound to one connection's address hands a request on only when the
 * lookup confirms that address for the claimed user. A fixed map plays the lookup, and the host
 * behind serves whatever it is asked for, so a refusal can only come from the wrapper. A served
 * request keeps the inner host's path and code 0; a refused one has an empty path and code -2.
 */
#include "client/AddressBoundUploadHost.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Serves every request with the file of its name.
class ServingHost : public TransferThreadHost {
 public:
  std::string OwnUserId() override { return "bob"; }
  std::string DownloadPath(const std::string&, const std::string&) override { return ""; }
  std::string AlbumItemPath(const std::string&, const std::string&) override { return ""; }
  bool OverwriteExisting() override { return false; }
  UploadSource ResolveUploadSource(const std::string&, const std::string& name, std::int64_t) override {
    return {"/shares/" + name, 0};
  }
  void RescanSharedFile(const std::string&) override {}
  std::string PeerVersion(const std::string&) override { return ""; }
  void AddTransferBytes(std::int64_t, bool) override {}
};

// A direct connection from 10.0.0.5: a request is served only in the name
// of a friend for whom the service gave that address.
TEST(AddressBoundUploadHost, ServesOnlyTheFriendTheServiceGaveTheConnectionsAddressFor) {
  const std::map<std::string, std::string> given = {{"alice", "10.0.0.5"}, {"carol", "10.0.0.9"}};
  ServingHost serving;
  AddressBoundUploadHost host(serving, "10.0.0.5", [&](const std::string& user, const std::string& address) {
    auto it = given.find(user);
    return it != given.end() && it->second == address;
  });
  struct Case {
    const char* user;
    std::string path;
    int code;
  };
  for (const Case& c : {Case{"alice", "/shares/a.txt", 0}, Case{"carol", "", -2}, Case{"mallory", "", -2},
                        Case{"", "", -2}}) {
    SCOPED_TRACE(c.user);
    const TransferThreadHost::UploadSource source = host.ResolveUploadSource(c.user, "a.txt", 3);
    EXPECT_EQ(source.path, c.path);
    EXPECT_EQ(source.code, c.code);
  }
  // This answer is the inner host's, passed through with no user to check.
  EXPECT_EQ(host.OwnUserId(), "bob");
}

}  // namespace
