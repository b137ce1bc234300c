// The client's service connection against the local service on loopback:
// sign-in, ping/pong, relaying between two clients, refused logins, and the
// failures that make the controller move on to the next port.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <thread>

#include "base/Compression.h"
#include "protocol/BlockProtocol.h"
#include "protocol/WireAccess.h"
#include "tests/protocol/FakeController.h"
#include "tests/protocol/TestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tests/support/TlsTestServer.h"
#include "tools/local-service/LocalService.h"

namespace {

// Certificate folder of a second authority: a service started from it fails the check of clients
// whose CA folder is kCerts.
const std::string kOtherCerts = QUORVEL_OTHER_CERTS_DIR;

// Passed to the connection as a function, so a handler list is built on demand. Handlers given a
// function act on the fake. Those given a name alone have no action of their own; tests read
// contact_list and error back through WaitForMessage.
MessageHandlerList TestHandlers() {
  // Stores the hash and the ping interval before calling DeviceConnect. The tests wait for
  // DeviceConnect and then read those values at once, so the reverse order would let them look too
  // early. Absent fields leave the fake's values alone, and an absent session_id is passed on as
  // an empty string.
  auto authOk = std::make_shared<RecordingHandler>("auth_ok", [](FakeController& fake, const Message& message) {
    if (message.Find("password_hash")) fake.SetPasswordHash(message.GetString("password_hash").GetString());
    if (message.Find("ping_interval")) fake.SetPingInterval(message.GetLong("ping_interval").GetValue());
    std::string session = message.Find("session_id") ? message.GetString("session_id").GetString() : "";
    return fake.DeviceConnect(session);
  });
  auto authFailed = std::make_shared<RecordingHandler>(
      "auth_failed", [](FakeController& fake, const Message&) { return fake.OnAuthFailed(); });
  auto pong = std::make_shared<RecordingHandler>(
      "pong", [](FakeController& fake, const Message&) { return fake.OnConnectivityTestAnswered(); });
  // Message content travels compressed. It is unpacked before it is recorded, so tests can wait
  // for the plain text, as in "OnInstantMessage:bob:hello from bob".
  auto im = std::make_shared<RecordingHandler>("im", [](FakeController& fake, const Message& message) {
    fake.OnInstantMessage(message.GetString("from").GetString(),
                          fake.DecompressChunk(message.GetString("content").GetString()));
    return true;
  });
  return {authOk, authFailed, pong, im, std::make_shared<RecordingHandler>("contact_list"),
          std::make_shared<RecordingHandler>("contact_update"), std::make_shared<RecordingHandler>("error"),
          std::make_shared<RecordingHandler>("terminate")};
}

// A client of the local service with the handlers above.
class ServiceClient : public TestClient<> {
 public:
  // An empty hash is allowed: a test then sets fake.sessionId before Start to sign in with a
  // session instead.
  ServiceClient(const std::string& userId, const std::string& hash, const std::string& caFolder = kCerts)
      : TestClient<>(caFolder, TestHandlers, userId, hash) {}
};

class ServiceConnection : public ::testing::Test {
 protected:
  // The accounts file has to exist before the service starts, since its settings name it. Alice's
  // line lists bob as her one friend, which is what the contact list test counts on; bob and carol
  // list nobody.
  void SetUp() override {
    WriteFileBytes(m_folder.File("accounts.txt"),
                   "# user hash friends\n"
                   "alice hash-a bob\n"
                   "bob hash-b\n"
                   "carol hash-c\n");
    m_service = StartService(kCerts);
  }

  // Starts a further service on the same accounts file, so a test can have several at once. A
  // failed start is reported with EXPECT, because ASSERT cannot be used in a function that returns
  // a value; the service is returned either way.
  std::unique_ptr<localservice::LocalService> StartService(const std::string& certs, bool silent = false,
                                                           const std::string& host = "127.0.0.1") {
    localservice::LocalServiceSettings settings;
    settings.host = host;
    // Port 0 lets the system pick a free port, so services never collide. The real number comes
    // from BoundPorts after the start.
    settings.ports = {0};
    settings.certFile = certs + "/server-cert.pem";
    settings.keyFile = certs + "/server-key.pem";
    settings.accountsFile = m_folder.File("accounts.txt");
    // Reaches the client as ping_interval in auth_ok; the sign-in test expects this same 45.
    settings.pingIntervalSeconds = 45;
    settings.silent = silent;
    auto service = std::make_unique<localservice::LocalService>(settings);
    std::string error;
    EXPECT_TRUE(service->Start(error)) << error;
    return service;
  }

  int Port() { return m_service->BoundPorts().at(0); }

  // Declared before the service so that it is destroyed after it: the folder holds the service's
  // accounts file.
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
};

// A loopback port that refuses connections: bound, so nobody else gets it
// while the test runs, but not listening.
class RefusingPort {
 public:
  RefusingPort() : m_socket(m_io) {
    m_socket.open(boost::asio::ip::tcp::v4());
    m_socket.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  }
  int Port() const { return m_socket.local_endpoint().port(); }

 private:
  // The socket is built on this context, so the context must be declared first and destroyed last.
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::socket m_socket;
};

// Signs in twice: first with the hash, then with the session that the first sign-in was granted.
TEST_F(ServiceConnection, SignsInAndResumesTheSessionWithCLogin) {
  ServiceClient alice("alice", "hash-a");
  alice.Start(Port());
  ASSERT_TRUE(alice.fake.WaitForCall("DeviceConnect"));
  auto ok = alice.fake.WaitForMessage("auth_ok");
  EXPECT_EQ(ok->GetString("password_hash").GetString(), "hash-a");
  std::string session = alice.fake.GrantedSession();
  EXPECT_FALSE(session.empty());
  EXPECT_EQ(alice.fake.GetPingInterval(), 45);
  EXPECT_EQ(alice.fake.Connection()->GetState(), Halcor::BlockProtocol::kConnected);
  // Stopping a signed-in client counts as a closed connection, not as a failed attempt. The two
  // checks below look at the recorded calls without waiting, so Stop has to come first.
  alice.Stop();
  EXPECT_TRUE(alice.fake.HasCall("OnConnectionClosed"));
  EXPECT_FALSE(alice.fake.HasCall("OnConnectFail"));

  // With no hash given, the session is all this client has to sign in with. Getting the same
  // session back shows that it was resumed and not replaced by a new one.
  ServiceClient again("alice", "");
  again.fake.sessionId = session;
  again.Start(Port());
  ASSERT_TRUE(again.fake.WaitForCall("DeviceConnect"));
  EXPECT_EQ(again.fake.GrantedSession(), session);
}

TEST_F(ServiceConnection, PingIsAnsweredWithPongAndContactsAreListed) {
  ServiceClient alice("alice", "hash-a");
  alice.Start(Port());
  ASSERT_TRUE(alice.fake.WaitForCall("DeviceConnect"));
  EXPECT_TRUE(alice.Send(Message("ping")));
  EXPECT_TRUE(alice.fake.WaitForCall("OnConnectivityTestAnswered"));

  EXPECT_TRUE(alice.Send(Message("contact_list")));
  auto list = alice.fake.WaitForMessage("contact_list");
  ASSERT_TRUE(list);
  auto contacts = list->GetList("contacts").GetList();
  // Must be an ASSERT, as the next step reads contacts[0]. Each entry is a map wrapping a message
  // whose name is the contact's user id.
  ASSERT_EQ(contacts.size(), 1u);
  Message bob = GetMapInstance(contacts[0]).GetMessage();
  EXPECT_EQ(bob.GetName(), "bob");
  // Bob has an account but no client in this test, hence 0.
  EXPECT_EQ(bob.GetLong("online_status").GetValue(), 0);
}

TEST_F(ServiceConnection, AMessageToAnotherUserIsRelayedWithTheSendersFields) {
  ServiceClient alice("alice", "hash-a");
  ServiceClient bob("bob", "hash-b");
  // Set before Start, so that it is in place when bob signs in. The service later adds it to what
  // it relays from him.
  bob.fake.directPort = 5001;
  alice.Start(Port());
  bob.Start(Port());
  ASSERT_TRUE(alice.fake.WaitForCall("DeviceConnect"));
  ASSERT_TRUE(bob.fake.WaitForCall("DeviceConnect"));

  Message im("im");
  im.SetString("to", "alice");
  im.SetString("content", CompressString("hello from bob"));
  EXPECT_TRUE(bob.Send(im));
  ASSERT_TRUE(alice.fake.WaitForCall("OnInstantMessage:bob:hello from bob"));
  auto relayed = alice.fake.WaitForMessage("im");
  // The recipient's copy loses "to" and gains the sender's connection fields. For direct_open only
  // its presence is checked, not its value.
  EXPECT_EQ(relayed->Find("to"), nullptr);
  EXPECT_EQ(relayed->GetLong("direct_port").GetValue(), 5001);
  EXPECT_EQ(relayed->GetLong("http_port").GetValue(), 4002);
  EXPECT_EQ(relayed->GetString("ip_address").GetString(), "127.0.0.1");
  EXPECT_NE(relayed->Find("direct_open"), nullptr);

  // A user who is not signed in: the sender hears of it.
  im.SetString("to", "carol");
  // The same message goes out again with only "to" replaced. Carol has an account but no client
  // here, so the service returns an error holding the original message and its addressee.
  EXPECT_TRUE(bob.Send(im));
  auto error = bob.fake.WaitForMessage("error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->GetString("original_to").GetString(), "carol");
  EXPECT_EQ(error->GetMap("original_message").GetMessage().GetName(), "im");
}

TEST_F(ServiceConnection, AWrongPasswordIsAnsweredWithAuthFailed) {
  // A wrong hash for a known user, a valid hash under an unknown name, and a session the service
  // never granted with no hash beside it.
  const struct {
    const char* user;
    const char* hash;
    const char* session;
  } rows[] = {{"alice", "wrong", ""}, {"nobody", "hash-a", ""}, {"alice", "", "made-up-session"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user);
    ServiceClient client(row.user, row.hash);
    client.fake.sessionId = row.session;
    client.Start(Port());
    EXPECT_TRUE(client.fake.WaitForCall("OnAuthFailed"));
    EXPECT_FALSE(client.fake.HasCall("DeviceConnect"));
  }
}

// The controller's port rotation as the connection drives it: every failed
// attempt reports OnConnectFail and the next attempt takes the next port.
TEST_F(ServiceConnection, FailedAttemptsMoveThroughThePortTable) {
  RefusingPort refusing;
  auto silent = StartService(kCerts, true);
  // One port that refuses the connection, one that accepts it but never answers the login, and one
  // that works. The ten-minute timeouts keep the login timer out of the first and last attempts,
  // so only the silent server's 300 ms can run out.
  struct Attempt {
    int port;
    std::chrono::milliseconds loginTimeout;  // short only where the test waits for it
    const char* outcome;
  } attempts[] = {
      {refusing.Port(), std::chrono::minutes(10), "OnConnectFail"},
      {silent->BoundPorts().at(0), std::chrono::milliseconds(300), "OnConnectFail"},
      {Port(), std::chrono::minutes(10), "OnConnectionClosed"},
  };
  ServiceClient alice("alice", "hash-a");
  // Makes the last attempt end by itself after signing in; otherwise the loop would wait for an
  // OnConnectionClosed that nothing triggers.
  alice.fake.closeAfterSignIn = true;

  std::vector<std::string> outcomes, expected;
  for (const auto& attempt : attempts) {
    BlockProtocolSettings settings;
    settings.loginTimeout = attempt.loginTimeout;
    alice.Start(attempt.port, settings);
    outcomes.push_back(alice.fake.WaitForFirst({"OnConnectFail", "OnConnectionClosed"}));
    expected.push_back(attempt.outcome);
    // Stopped before the calls are cleared, so that nothing from this attempt is counted in the
    // next one.
    alice.Stop();
    if (attempt.port == attempts[1].port) {
      // The silent server took the handshake and the login but never answered.
      EXPECT_TRUE(alice.fake.HasCall("OnConnected"));
    }
    alice.fake.ClearCalls();
  }
  EXPECT_EQ(outcomes, expected);
}

TEST_F(ServiceConnection, AServerThatIsNotTheServiceIsRefused) {
  auto otherCa = StartService(kOtherCerts);
  // The service's certificate is valid for 127.0.0.1 and localhost only.
  auto wrongName = StartService(kCerts, false, "127.0.0.2");
  // The right certificate, but only TLS 1.1. The server's security level is
  // lowered so that it offers a cipher that needs no signature; then it is
  // the client's floor of TLS 1.2 that refuses.
  TlsTestServer::Options tls11 = TlsTestServer::WithCertificateIn(kCerts);
  tls11.configure = [](SSL_CTX* context) {
    // Equal minimum and maximum pin the server to TLS 1.1, leaving no newer version to agree on.
    SSL_CTX_set_min_proto_version(context, TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(context, "AES128-SHA:@SECLEVEL=0");
  };
  TlsTestServer oldTls(tls11);
  const struct {
    const char* what;
    std::string host;
    int port;
  } rows[] = {{"another CA", "127.0.0.1", otherCa->BoundPorts().at(0)},
              {"another host name", "127.0.0.2", wrongName->BoundPorts().at(0)},
              {"TLS 1.1", "127.0.0.1", oldTls.Port()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ServiceClient client("alice", "hash-a");
    client.Start(row.port, {}, row.host);
    // A check that is missing lets the handshake through: OnConnected comes
    // first and the test fails at once instead of waiting for the run to end.
    EXPECT_EQ(client.fake.WaitForFirst({"OnConnectFail", "OnConnected", "OnConnectionClosed"}), "OnConnectFail");
    client.Stop();
    // The whole list is compared: a refused handshake reports one failure, with no OnConnected
    // before it and no OnConnectionClosed after it, even once stopped.
    EXPECT_EQ(client.fake.Calls(), (std::vector<std::string>{"OnConnectFail"}));
  }
  EXPECT_NE(oldTls.Handshake(), "ok");
  // The same CA and name, by host name this time: accepted.
  ServiceClient client("alice", "hash-a");
  // The counterpart to the refusals: an acceptable server is still let in, so the rows above did
  // not fail for a reason common to all.
  client.Start(Port(), {}, "localhost");
  EXPECT_TRUE(client.fake.WaitForCall("DeviceConnect"));
}

TEST_F(ServiceConnection, SendIsRefusedBeforeConnectingAfterClosingAndBeyondTheQueueLimit) {
  ServiceClient alice("alice", "hash-a");
  BlockProtocolSettings settings;
  settings.maxQueuedBytes = 300;
  // Built but never connected, so even a small ping is refused.
  auto connection = std::make_shared<Halcor::BlockProtocol>(&alice.fake, TestHandlers, settings);
  EXPECT_FALSE(connection->Send(std::make_shared<WireMap>(Message("ping"))));

  alice.fake.Attach(nullptr);
  connection = alice.Start(Port(), settings);
  ASSERT_TRUE(alice.fake.WaitForCall("DeviceConnect"));
  Message big("ping");
  // The pad alone, 400 bytes, exceeds the limit of 300. The plain ping after it fits and is
  // answered, so a refused message does not end the connection.
  big.SetString("pad", std::string(400, 'x'));
  EXPECT_FALSE(alice.Send(big));
  EXPECT_TRUE(alice.Send(Message("ping")));
  EXPECT_TRUE(alice.fake.WaitForCall("OnConnectivityTestAnswered"));

  // Sending is refused as soon as Close returns; the test does not wait for OnConnectionClosed
  // first.
  connection->Close();
  EXPECT_FALSE(alice.Send(Message("ping")));
  alice.Stop();
  EXPECT_TRUE(alice.fake.HasCall("OnConnectionClosed"));
}

TEST_F(ServiceConnection, SendFromManyThreadsOnlyQueues) {
  ServiceClient alice("alice", "hash-a");
  alice.Start(Port());
  ASSERT_TRUE(alice.fake.WaitForCall("DeviceConnect"));
  const int threads = 4, each = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < each; ++i) EXPECT_TRUE(alice.Send(Message("ping")));
    });
  }
  // The threads use alice by reference and must end before she goes. Their 4 * 100 = 400 pings
  // have to bring exactly 400 pongs.
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(alice.fake.WaitForCount("OnConnectivityTestAnswered", threads * each), std::size_t(threads * each));
  EXPECT_FALSE(alice.fake.HasCall("OnConnectionClosed"));
}

TEST_F(ServiceConnection, MissingCaFileFailsTheConstructorAndAFailedLookupEndsClosed) {
  FakeController fake;
  TempDir empty;
  // An empty program folder has no CA file, so the constructor throws before any connection is
  // tried.
  fake.programDir = empty.path();
  EXPECT_ANY_THROW(std::make_shared<Halcor::BlockProtocol>(&fake, TestHandlers));

  // A port that is no service number fails the lookup on this machine, with
  // no name server asked.
  LogCapture log;
  // Created after the log capture, so the lookup's log line is caught. A failed lookup reports
  // OnConnectionClosed alone, unlike a refused port, which reports OnConnectFail.
  ServiceClient client("alice", "hash-a");
  client.Start(-1);
  EXPECT_TRUE(client.fake.WaitForCall("OnConnectionClosed"));
  client.Stop();
  EXPECT_EQ(client.fake.Calls(), (std::vector<std::string>{"OnConnectionClosed"}));
  EXPECT_EQ(log.Count("Unable to look up 127.0.0.1: "), 1);
}

}  // namespace
