// TLS over the transfer sockets: the transfer certificate and nothing else
// between clients, the CA and the host name towards the relay, bytes in
// many records, peek, the close notification, and every way a session can
// fail answered as a value within its limits.
#include "transfer/TlsSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/OpenDescriptors.h"
#include "tests/support/WaitUntil.h"
#include "tests/transfer/TransferTlsFixture.h"

using namespace transfertest;

namespace {

struct Contexts {
  // The default folder is a temporary that ends with the constructor call, so both contexts must
  // have read their files by then.
  explicit Contexts(const ProgramFolder& folder = ProgramFolder())
      : server(TlsContext::ForServer(folder.path())), peer(TlsContext::ForPeer(folder.path())) {}
  TlsContextResult server;
  TlsContextResult peer;
};

TEST(TlsSocket, ClientsShakeHandsOverTheTransferCertificateAndMoveBytes) {
  // Counted before the inner block, so that by the second count the contexts and both sockets have
  // been destroyed and a descriptor left open shows as a difference.
  const int before = OpenDescriptorCount();
  {
    Contexts contexts;
    ASSERT_TRUE(contexts.server.context && contexts.server.certificateLoaded && contexts.server.keyLoaded)
        << contexts.server.error;
    ASSERT_TRUE(contexts.peer.context && contexts.peer.certificateLoaded) << contexts.peer.error;
    TlsPair pair;
    auto [server, client] = pair.Handshake(*contexts.server.context, *contexts.peer.context);
    ASSERT_TRUE(server.ok()) << server.Text();
    ASSERT_TRUE(client.ok()) << client.Text();
    EXPECT_TRUE(pair.client->Version() == "TLSv1.3" || pair.client->Version() == "TLSv1.2") << pair.client->Version();

    // A TLS record carries at most 16 KiB, so this 1 MiB takes at least 64 records. The writer
    // needs its own thread because the data may not fit the socket buffers, and a lone thread
    // would then wait for a reader that never comes.
    const std::string data(1 << 20, 'd');
    std::thread writer(
        [&] { EXPECT_TRUE(pair.server->WriteAll(data.data(), data.size(), platform::Deadline::Fixed(In(10s))).ok()); });
    std::string got(data.size(), '\0');
    const TlsResult read = pair.client->ReadExactly(got.data(), got.size(), platform::Deadline::Fixed(In(10s)));
    // Joined before the checks, since the thread uses the pair and the data by reference. If the
    // read fails early, the writer's own ten second deadline still ends it.
    writer.join();
    EXPECT_TRUE(read.ok()) << read.Text();
    EXPECT_EQ(read.bytes, data.size());
    EXPECT_EQ(got, data);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(TlsSocket, TheSessionVersionIsNeverBelowTls12) {
  Contexts contexts;
  TlsPair pair;
  // A client that offers at most TLS 1.1 finds no common version.
  SSL_CTX_set_max_proto_version(contexts.peer.context->Native(), TLS1_1_VERSION);
  // The limit has to be on the context before this call, because a session takes its version range
  // from the context when it is created.
  auto [server, client] = pair.Handshake(*contexts.server.context, *contexts.peer.context);
  EXPECT_FALSE(server.ok());
  EXPECT_EQ(client.status, TlsStatus::TlsError) << client.Text();
}

TEST(TlsSocket, EachClientRoleTrustsOnlyWhatItShould) {
  // The first two paths fill the server's folder, the role picks how the client checks what it is
  // shown, and verifyHost is empty for clients, which compare against their own copy of the
  // transfer certificate instead of a name.
  struct Row {
    const char* what;
    std::string presented;  // the server's certificate (and key beside it)
    std::string key;
    TlsContext::Role role;
    std::string verifyHost;
    bool accepted;
  } rows[] = {
      {"a client accepts the transfer certificate", kCerts + "/transfer-cert.pem", kCerts + "/transfer-key.pem",
       TlsContext::Role::PeerClient, "", true},
      {"a client refuses another certificate of the same CA", kCerts + "/server-cert.pem", kCerts + "/server-key.pem",
       TlsContext::Role::PeerClient, "", false},
      {"a client refuses another installation's transfer certificate", kOtherCerts + "/transfer-cert.pem",
       kOtherCerts + "/transfer-key.pem", TlsContext::Role::PeerClient, "", false},
      {"the relay verifies against the CA and its address", kCerts + "/server-cert.pem", kCerts + "/server-key.pem",
       TlsContext::Role::RelayClient, "127.0.0.1", true},
      {"the relay verifies by name", kCerts + "/server-cert.pem", kCerts + "/server-key.pem",
       TlsContext::Role::RelayClient, "localhost", true},
      {"a relay under another name is refused", kCerts + "/server-cert.pem", kCerts + "/server-key.pem",
       TlsContext::Role::RelayClient, "relay.example", false},
      {"a relay of another CA is refused", kOtherCerts + "/server-cert.pem", kOtherCerts + "/server-key.pem",
       TlsContext::Role::RelayClient, "127.0.0.1", false},
  };
  // One client folder serves every row, so a different outcome can only come from what the server
  // presents, the role or the host.
  const ProgramFolder client;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProgramFolder presenting(row.presented, row.key);
    const TlsContextResult server = TlsContext::ForServer(presenting.path());
    const TlsContextResult clientContext = row.role == TlsContext::Role::PeerClient
                                               ? TlsContext::ForPeer(client.path())
                                               : TlsContext::ForRelay(client.path());
    TlsPair pair;
    auto [serverResult, clientResult] = pair.Handshake(*server.context, *clientContext.context, row.verifyHost);
    EXPECT_EQ(clientResult.ok(), row.accepted) << clientResult.Text();
    // The text of the error proves that the certificate check refused the session, and not a
    // missing file or a broken connection. The server fails too, because the client gives up
    // before sending the message that would complete the server's handshake.
    if (!row.accepted) {
      EXPECT_EQ(clientResult.status, TlsStatus::TlsError);
      EXPECT_NE(clientResult.detail.find("certificate verify failed"), std::string::npos) << clientResult.detail;
      EXPECT_FALSE(serverResult.ok());
    }
  }
}

TEST(TlsSocket, MissingCertificateFilesStillMakeAContextWhoseHandshakesFail) {
  // An empty name leaves that file out of the folder. The context is made all the same, and the
  // flags and the error text tell what did not load.
  const ProgramFolder empty("", "");
  const TlsContextResult server = TlsContext::ForServer(empty.path());
  ASSERT_TRUE(server.context);
  EXPECT_FALSE(server.certificateLoaded);
  EXPECT_FALSE(server.keyLoaded);
  EXPECT_NE(server.error.find("cert.pem"), std::string::npos) << server.error;
  // The key alone does not help a client: the certificate is what it compares the server's with.
  const ProgramFolder keyOnly("", kCerts + "/transfer-key.pem");
  const TlsContextResult peer = TlsContext::ForPeer(keyOnly.path());
  ASSERT_TRUE(peer.context);
  EXPECT_FALSE(peer.certificateLoaded);

  const ProgramFolder good;
  TlsPair pair;
  // The client's context is a temporary, but it lives until the whole statement ends and so
  // outlasts the handshake.
  auto [serverResult, clientResult] = pair.Handshake(*server.context, *TlsContext::ForPeer(good.path()).context);
  EXPECT_EQ(serverResult.status, TlsStatus::TlsError) << serverResult.Text();
  EXPECT_FALSE(clientResult.ok());
  // A new pair, as the first one has already been through a failed handshake. Here the server is
  // complete and the client lacks the certificate to compare with; it must refuse rather than
  // accept whatever it is shown.
  TlsPair unpinned;
  std::tie(serverResult, clientResult) = unpinned.Handshake(*TlsContext::ForServer(good.path()).context, *peer.context);
  EXPECT_EQ(clientResult.status, TlsStatus::TlsError) << clientResult.Text();
}

// Each test gets its own object and so a fresh session. A failed assertion in SetUp keeps the test
// body from running. The contexts are declared before the pair, so they are destroyed after the
// sockets that use them.
struct Connected : ::testing::Test {
  void SetUp() override {
    auto [server, client] = pair.Handshake(*contexts.server.context, *contexts.peer.context);
    ASSERT_TRUE(server.ok() && client.ok());
  }
  Contexts contexts;
  TlsPair pair;
};

// The read asks for 1000 bytes while only 999 were sent. It must time out, yet report and keep the
// 999, and leave the session usable, so that the next read can fetch the missing byte at offset
// 999.
TEST_F(Connected, AReadOfManySmallRecordsEndsOnlyWithItsLastByte) {
  for (int i = 0; i < 999; ++i) ASSERT_TRUE(pair.server->WriteAll("r", 1, platform::Deadline::Fixed(In(10s))).ok());
  std::string got(1000, '\0');
  TlsResult read = pair.client->ReadExactly(got.data(), got.size(), platform::Deadline::Fixed(In(300ms)));
  EXPECT_EQ(read.status, TlsStatus::TimedOut);
  EXPECT_EQ(read.bytes, 999u);
  ASSERT_TRUE(pair.server->WriteAll("!", 1, platform::Deadline::Fixed(In(10s))).ok());
  read = pair.client->ReadExactly(got.data() + 999, 1, platform::Deadline::Fixed(In(10s)));
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(got, std::string(999, 'r') + "!");
}

TEST_F(Connected, APeekLeavesTheBytesToBeRead) {
  ASSERT_TRUE(pair.server->WriteAll("peeked", 6, platform::Deadline::Fixed(In(10s))).ok());
  char peeked[16] = {};
  const TlsResult peek = pair.client->Peek(peeked, sizeof peeked, platform::Deadline::Fixed(In(10s)));
  ASSERT_TRUE(peek.ok());
  // A peek may return fewer bytes than were sent, so only as many as it reports are compared. The
  // full read afterwards must still begin at the first byte.
  EXPECT_EQ(std::string(peeked, peek.bytes), std::string("peeked").substr(0, peek.bytes));
  char read[6] = {};
  ASSERT_TRUE(pair.client->ReadExactly(read, 6, platform::Deadline::Fixed(In(10s))).ok());
  EXPECT_EQ(std::string(read, 6), "peeked");
}

TEST_F(Connected, TheCloseNotificationEndsThePeersReadInOrderAndIsAnswered) {
  ASSERT_TRUE(pair.client->WriteAll("last", 4, platform::Deadline::Fixed(In(10s))).ok());
  // The notification closes one direction only. Data sent before it is still delivered first, and
  // the client can go on reading until the server's own notification arrives.
  ASSERT_TRUE(pair.client->SendCloseNotify(In(10s)).ok());
  char got[4];
  ASSERT_TRUE(pair.server->ReadExactly(got, 4, platform::Deadline::Fixed(In(10s))).ok());
  TlsResult end = pair.server->ReadSome(got, 4, platform::Deadline::Fixed(In(10s)));
  EXPECT_EQ(end.status, TlsStatus::Closed);
  EXPECT_EQ(end.detail, "close notify");
  // The side that heard the notification still sends its own.
  EXPECT_TRUE(pair.server->SendCloseNotify(In(10s)).ok());
  end = pair.client->ReadSome(got, 4, platform::Deadline::Fixed(In(1s)));
  EXPECT_EQ(end.status, TlsStatus::Closed) << end.Text();
  EXPECT_EQ(end.detail, "close notify");
  pair.client->Close(In(1s));
  pair.server->Close(In(1s));
}

TEST_F(Connected, AResetPeerIsANetworkErrorAndNoSignal) {
  pair.client->Reset();
  // Once the reset has been reported, a send meets a connection that is
  // gone for good (EPIPE), which would raise SIGPIPE and end the process.
  char byte;
  // Reads beneath TLS to wait for the reset and use up its ECONNRESET. Without this the write
  // could run before the reset arrives, or report that error instead of EPIPE.
  ASSERT_EQ(pair.server->Tcp().ReadSome(&byte, 1, platform::Deadline::Fixed(In(10s))).error, ECONNRESET);
  const std::string block(64 * 1024, 'w');
  const TlsResult written = pair.server->WriteAll(block.data(), block.size(), platform::Deadline::Fixed(In(10s)));
  EXPECT_EQ(written.status, TlsStatus::NetworkError);
  EXPECT_EQ(written.sysError, EPIPE);
  EXPECT_EQ(written.Text(), "Cannot send after socket shutdown");
  // A failed session sends no close notification.
  EXPECT_TRUE(pair.server->SendCloseNotify(In(1s)).ok());
}

TEST_F(Connected, AStopFromAnotherThreadEndsABlockedReadAtOnce) {
  // Taken before the reader starts, so this thread needs only the stopper while the other is
  // inside the socket.
  const platform::SocketStopper stopper = pair.client->Tcp().Stopper();
  std::atomic<bool> reading{false};
  TlsResult read;
  const auto start = Clock::now();
  std::thread reader([&] {
    reading = true;
    char byte;
    read = pair.client->ReadSome(&byte, 1, platform::Deadline::Fixed(In(60s)));
  });
  // The flag is set just before the read, so the stop may come slightly ahead of it; the read has
  // to end as Stopped in either order.
  ASSERT_TRUE(WaitUntil([&] { return reading.load(); }));
  stopper.Stop();
  reader.join();
  EXPECT_EQ(read.status, TlsStatus::Stopped);
  // Half of the read's 60 second deadline, so passing shows that the stop ended it and not the
  // deadline. The result is looked at only after the join, as the reader writes it without a lock.
  EXPECT_LT(SecondsSince(start), 30.0);
}

TEST(TlsSocket, AHandshakeThatNeverCompletesEndsAtTheWaitLimitOrTheDeadline) {
  const Contexts contexts;
  {
    // A silent client: the wait limit ends it.
    TlsPair pair;
    // The deadline below is 60 seconds away, so ending within 30 can only be the work of the 200
    // ms limit.
    pair.server->Tcp().SetWaitLimit(200ms);
    const auto start = Clock::now();
    EXPECT_EQ(pair.server->Handshake(*contexts.server.context, In(60s)).status, TlsStatus::TimedOut);
    EXPECT_LT(SecondsSince(start), 30.0);
  }
  {
    // A deadline nearer than the wait limit ends it first.
    TlsPair pair;
    const auto start = Clock::now();
    EXPECT_EQ(pair.client->Handshake(*contexts.peer.context, In(300ms)).status, TlsStatus::TimedOut);
    // The lower bound catches a handshake that gives up before its deadline, the upper one a
    // handshake that overruns it.
    EXPECT_GE(SecondsSince(start), 0.3);
    EXPECT_LT(SecondsSince(start), 10.0);
  }
  {
    // Something that is no TLS at all is refused.
    TlsPair pair;
    const std::string http = "GET / HTTP/1.0\r\n\r\n";
    // Sent beneath TLS and before the server starts, so the plain bytes are already on their way
    // and one thread is enough.
    ASSERT_TRUE(pair.client->Tcp().WriteAll(http.data(), http.size(), platform::Deadline::Fixed(In(10s))).ok());
    EXPECT_EQ(pair.server->Handshake(*contexts.server.context, In(10s)).status, TlsStatus::TlsError);
  }
}

TEST(TlsSocket, CallsWithoutASessionOrConnectionFailAsValues) {
  // Wraps a socket that was never connected, so there is neither a connection nor a session.
  // Reads, writes and even a handshake with a good context must return SetupFailed.
  TlsSocket unconnected{platform::TcpSocket()};
  char byte;
  EXPECT_EQ(unconnected.ReadSome(&byte, 1, platform::Deadline::Fixed(In(1s))).status, TlsStatus::SetupFailed);
  EXPECT_EQ(unconnected.WriteAll("x", 1, platform::Deadline::Fixed(In(1s))).status, TlsStatus::SetupFailed);
  const Contexts contexts;
  EXPECT_EQ(unconnected.Handshake(*contexts.peer.context, In(1s)).status, TlsStatus::SetupFailed);
  // The relay's certificate is never taken without its host to check it against.
  const ProgramFolder folder;
  // This pair is connected and the context is made from a full folder, which leaves the absent
  // host name as the reason for the refusal.
  TlsPair pair;
  EXPECT_EQ(pair.client->Handshake(*TlsContext::ForRelay(folder.path()).context, In(1s)).status,
            TlsStatus::SetupFailed);
  // With no session there is nothing to send, and that counts as success, so cleanup code can call
  // this and Close without first asking how far the connection got.
  EXPECT_TRUE(unconnected.SendCloseNotify(In(1s)).ok());
  unconnected.Close(In(1s));
}

}  // namespace
