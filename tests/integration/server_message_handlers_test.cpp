// The message builders and the real handler list end to end: two clients
// on loopback talk through the local service, which also sends messages of
// its own when a test scripts them.
#include <gtest/gtest.h>

#include "base/Compression.h"
#include "peers/ContactInfo.h"
#include "protocol/BlockProtocol.h"
#include "protocol/ChunkedRequestTracker.h"
#include "protocol/ClientMessages.h"
#include "protocol/ServerMessageHandlers.h"
#include "protocol/WireAccess.h"
#include "tests/protocol/FakeController.h"
#include "tests/protocol/TestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tools/local-service/LocalService.h"

namespace {

// Records the arguments the plain fake leaves out.
class RecordingController : public FakeController {
 public:
  bool ProcessBrowseResult(const std::string& user, const std::string& data, std::int32_t chunk) override {
    Record("BrowseChunk:" + user + ":" + std::to_string(chunk) + ":" + DecompressChunk(data));
    return true;
  }
  bool OnAlbumsList(const std::string& user, const std::string& data) override {
    Record("AlbumsList:" + user + ":" + DecompressChunk(data));
    return true;
  }
  bool OnBrowseRequest(const std::string& user, std::int64_t lastBrowse, const std::string& uuid) override {
    Record("OnBrowseRequest:" + user + ":" + std::to_string(lastBrowse) + ":" + uuid);
    return true;
  }
  void CheckNickname(const ContactInfo& contact) override {
    Record("CheckNickname:" + contact.userid + ":" + contact.ip + ":" + std::to_string(contact.open));
  }
  void OnContactAddResponse(const std::string& user, std::int32_t valid) override {
    Record("OnContactAddResponse:" + user + ":" + std::to_string(valid));
  }
  void OnProxyTransferRequest(const std::string& user, std::int32_t role, const std::string& host,
                              std::int32_t port) override {
    Record("OnProxyTransferRequest:" + user + ":" + std::to_string(role) + ":" + host + ":" + std::to_string(port));
  }
};

// A client with the real handler list.
class RecordingClient : public TestClient<RecordingController> {
 public:
  RecordingClient(const std::string& userId, const std::string& hash)
      : TestClient<RecordingController>(kCerts, &BuildServerMessageHandlers, userId, hash) {}
  ~RecordingClient() {
    Stop();
    ChunkedRequestTracker::Instance().ForgetOwner(&fake);
  }
};

class HandlersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(m_folder.File("accounts.txt"),
                   "alice hash-a bob,carol\n"
                   "bob hash-b\n"
                   "carol hash-c\n"
                   "dave hash-d\n");
    localservice::LocalServiceSettings settings;
    settings.ports = {0};
    settings.certFile = kCerts + "/server-cert.pem";
    settings.keyFile = kCerts + "/server-key.pem";
    settings.accountsFile = m_folder.File("accounts.txt");
    service = std::make_unique<localservice::LocalService>(settings);
    std::string error;
    ASSERT_TRUE(service->Start(error)) << error;
  }
  int Port() { return service->BoundPorts().at(0); }

  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> service;
};

TEST_F(HandlersEndToEnd, TwoClientsExchangeInstantMessages) {
  RecordingClient alice("alice", "hash-a");
  RecordingClient bob("bob", "hash-b");
  ASSERT_TRUE(alice.SignIn(Port()));
  ASSERT_TRUE(bob.SignIn(Port()));

  SendIm(alice.Owner(), "bob", "hello \xC3\xA9");
  EXPECT_TRUE(bob.fake.WaitForCall("OnInstantMessage:alice:hello \xC3\xA9"));
  SendIm(bob.Owner(), "alice", "hi");
  EXPECT_TRUE(alice.fake.WaitForCall("OnInstantMessage:bob:hi"));

  // To a user who is not on-line: the service's "error" becomes a notice.
  SendIm(alice.Owner(), "carol", "are you there?");
  EXPECT_TRUE(alice.fake.WaitForCall(std::string("OnInstantMessage:carol:") + kNotInContactListReply));
  // An automatic reply that bounces is not reported again (no endless exchange).
  SendIm(alice.Owner(), "carol", kNotInContactListReply);
  // The service answers alice in order, so once her pong is in, the second
  // "error" has been handled.
  SendPing(alice.Owner());
  ASSERT_TRUE(alice.fake.WaitForCall("OnConnectivityTestAnswered"));
  int notices = 0;
  for (const auto& call : alice.fake.Calls()) notices += call.rfind("OnInstantMessage:carol:", 0) == 0;
  EXPECT_EQ(notices, 1);
}

TEST_F(HandlersEndToEnd, ABrowseRequestIsAnsweredWithItsFirstChunk) {
  RecordingClient alice("alice", "hash-a");
  RecordingClient bob("bob", "hash-b");
  RecordingClient carol("carol", "hash-c");
  ASSERT_TRUE(alice.SignIn(Port()));
  ASSERT_TRUE(bob.SignIn(Port()));
  ASSERT_TRUE(carol.SignIn(Port()));

  SendBrowseRequest(alice.Owner(), "bob", 8589934597LL, "u-bob");
  ASSERT_TRUE(bob.fake.WaitForCall("OnBrowseRequest:alice:8589934597:u-bob"));
  SendAlbumsListResponse(bob.Owner(), "alice", "<albums/>");
  SendBrowseResult(bob.Owner(), "alice", 2, "<response>\n<folder/>\n");
  EXPECT_TRUE(alice.fake.WaitForCall("AlbumsList:bob:<albums/>"));
  EXPECT_TRUE(alice.fake.WaitForCall("BrowseChunk:bob:2:<response>\n<folder/>\n"));
  // The relayed answers carried bob's connectivity.
  EXPECT_TRUE(alice.fake.WaitForCall("CheckNickname:bob:127.0.0.1:0"));

  // Alice asks for the rest; bob's handler hands the request to his controller.
  SendBrowseNextRequest(alice.Owner(), "bob", 1);
  EXPECT_TRUE(bob.fake.WaitForCall("SendResultChunk:browse"));
  SendBrowseResult(bob.Owner(), "alice", 1, "</response>\n");
  EXPECT_TRUE(alice.fake.WaitForCall("BrowseChunk:bob:1:</response>\n"));

  // A listing nobody asked for is refused; the im behind it marks that it was handled.
  SendBrowseResult(carol.Owner(), "alice", 1, "<response/>");
  SendIm(carol.Owner(), "alice", "sent a listing");
  ASSERT_TRUE(alice.fake.WaitForCall("OnInstantMessage:carol:sent a listing"));
  for (const auto& call : alice.fake.Calls()) EXPECT_NE(call.rfind("BrowseChunk:carol", 0), 0u) << call;
}

TEST_F(HandlersEndToEnd, TheServicesOwnMessagesReachTheHandlers) {
  RecordingClient alice("alice", "hash-a");
  RecordingClient bob("bob", "hash-b");
  ASSERT_TRUE(alice.SignIn(Port()));
  ASSERT_TRUE(bob.SignIn(Port()));

  // Contact requests pass between the two clients in the service's forms.
  SendContactAdd(bob.Owner(), "alice", "Alice");
  EXPECT_TRUE(bob.fake.WaitForCall("OnContactAddResponse:alice:1"));
  EXPECT_TRUE(alice.fake.WaitForCall("OnInvite:bob"));
  SendContactAuthResponse(alice.Owner(), "bob", true, true, "Bob");
  EXPECT_TRUE(bob.fake.WaitForCall("OnContactAuthResponse:alice"));

  // Transfers: the asker gets the peer's address; a relayed transfer tells both ends.
  SendTransfer(alice.Owner(), "bob");
  EXPECT_TRUE(alice.fake.WaitForCall("WakeXfers:bob"));
  SendProxyTransferRequest(alice.Owner(), "bob");
  const std::string relay = "127.0.0.1:" + std::to_string(service->TransferRelayPort());
  EXPECT_TRUE(bob.fake.WaitForCall("OnProxyTransferRequest:alice:0:" + relay));
  EXPECT_TRUE(alice.fake.WaitForCall("OnProxyTransferRequest:bob:1:" + relay));
  // A file over HTTP: bob's direct port is not open, so bob serves it at the HTTP relay the asker is sent to.
  SendHttpTransferRequest(alice.Owner(), "bob", "file=a&size=1&user=bob");
  EXPECT_TRUE(bob.fake.WaitForCall("OnHttpProxyTransferRequest:alice"));
  EXPECT_TRUE(alice.fake.WaitForCall("OnHttpQueryResult:bob"));

  // A scripted answer to a request, then a contact change and the end of the session.
  Message confirmation("property_set_response");
  Message updated("updated");
  updated.SetString("password", "hash-new");
  confirmation.SetValue("updated", std::make_shared<WireMap>(updated));
  service->Script().AddReply("property_set", confirmation);
  SendPropertySetString(alice.Owner(), "password", "hash-new");
  EXPECT_TRUE(alice.fake.WaitForCall("OnPasswordChanged"));

  Message update("contact_update");
  auto contacts = std::make_shared<WireList>();
  Message carol("carol");
  carol.SetLong("online_status", 1);
  AppendMessageToList(*contacts, WireMap(carol));
  update.SetValue("contacts", contacts);
  EXPECT_TRUE(service->SendToUser("alice", update));
  EXPECT_TRUE(alice.fake.WaitForCall("OnContactUpdate"));

  EXPECT_TRUE(service->SendToUser("alice", Message("terminate")));
  EXPECT_TRUE(alice.fake.WaitForCall("OnTerminate"));
  EXPECT_FALSE(service->SendToUser("dave", Message("terminate"))) << "dave is not on-line";
}

}  // namespace
