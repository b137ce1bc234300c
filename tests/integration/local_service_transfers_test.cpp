// The local service's side of transfers between two clients: the test of a
// client's direct port and the "direct_open" friends hear, the answers to
// "transfer", "passive_transfer" and "proxy_transfer_request", and the relay
// that joins a downloader's connection with an uploader's. The clients are
// raw: a RawServiceClient for the messages, the transfer library's TLS
// sockets for the relay, a plain listener for the direct port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "platform/TcpListener.h"
#include "platform/TcpTuning.h"
#include "protocol/WireAccess.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/transfer/TransferTlsFixture.h"
#include "tools/local-service/LocalService.h"
#include "transfer/PeerOpening.h"

namespace {

using localservice::Reachability;
using transfertest::In;
using transferwire::RelaySide;
using namespace std::chrono_literals;

// A client's direct port as the service's test finds it.
class DirectPort {
 public:
  enum class Answer { Three, Nothing, AnotherByte };

  explicit DirectPort(Answer answer) {
    EXPECT_TRUE(m_listener.Listen("127.0.0.1", 0).ok());
    m_port = m_listener.Port();
    m_thread = std::thread([this, answer] { Run(answer); });
  }
  ~DirectPort() {
    m_listener.Stopper().Stop();
    m_thread.join();
  }
  int Port() const { return m_port; }
  // Connections that opened with the test's byte 0.
  int Tests() const { return m_tests; }

  // A port nobody listens on.
  static int Closed() {
    platform::TcpListener listener;
    EXPECT_TRUE(listener.Listen("127.0.0.1", 0).ok());
    return listener.Port();
  }

 private:
  void Run(Answer answer) {
    std::vector<platform::TcpSocket> held;  // a port that never answers keeps them open
    for (;;) {
      platform::AcceptResult incoming = m_listener.Accept(In(60s));
      if (incoming.result.status == platform::SocketStatus::TimedOut) continue;
      if (!incoming.result.ok()) return;
      if (answer == Answer::Nothing) {
        held.push_back(std::move(incoming.socket));
        continue;
      }
      unsigned char first = 0xff;
      if (answer == Answer::Three) {
        const OpeningRead opening = ReadOpening(incoming.socket, In(10s));  // answers 3 itself
        if (opening.ok() && opening.opening == transferwire::Opening::ConnectivityTest) ++m_tests;
      } else if (incoming.socket.ReadExactly(&first, 1, platform::Deadline::Fixed(In(10s))).ok()) {
        const unsigned char other = 7;
        incoming.socket.WriteAll(&other, 1, platform::Deadline::Fixed(In(10s)));
      }
      incoming.socket.Close();
    }
  }

  platform::TcpListener m_listener;
  int m_port = 0;
  std::atomic<int> m_tests{0};
  std::thread m_thread;
};

class ServiceTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    // carol is friends with dave only.
    WriteFileBytes(m_folder.File("accounts.txt"),
                   "alice hash-alice bob\n"
                   "bob hash-bob\n"
                   "carol hash-carol dave\n"
                   "dave hash-dave\n");
    settings.ports = {0};
    settings.certFile = transfertest::kCerts + "/server-cert.pem";
    settings.keyFile = transfertest::kCerts + "/server-key.pem";
    settings.accountsFile = m_folder.File("accounts.txt");
    settings.reachabilityTimeout = 300ms;
  }
  void StartService() {
    m_service = std::make_unique<localservice::LocalService>(settings);
    std::string error;
    ASSERT_TRUE(m_service->Start(error)) << error;
  }
  int RelayPort() const { return m_service->TransferRelayPort(); }

  // Signed in with the given direct port (and that port + 1 for HTTP).
  std::unique_ptr<RawServiceClient> SignIn(const std::string& user, int directPort = 0) {
    auto client = std::make_unique<RawServiceClient>();
    Message login = RawServiceClient::LoginMessage("signon", user, "password", "hash-" + user);
    login.SetLong("direct_port", directPort);
    login.SetLong("http_port", directPort == 0 ? 0 : directPort + 1);
    EXPECT_TRUE(client->Connect(m_service->BoundPorts().at(0)) && client->Send(login));
    EXPECT_FALSE(client->ReadUntil("auth_ok").empty()) << user;
    return client;
  }

  static Message To(const char* name, const std::string& user) {
    Message message(name);
    message.SetString("to", user);
    return message;
  }

  // The "transfer" answer `asker` gets about `peer`.
  static Message AddressOf(RawServiceClient& asker, const std::string& peer) {
    EXPECT_TRUE(asker.Send(To("transfer", peer)));
    auto read = asker.ReadUntil("transfer");
    return read.empty() ? Message("nothing") : read.back();
  }
  // What `asker` hears of the peer's direct port once the test has answered.
  static std::int64_t DirectOpenOnceTested(RawServiceClient& asker, const std::string& peer) {
    std::int64_t open = -1;
    WaitUntil([&] {
      Message answer = AddressOf(asker, peer);
      open = answer.Find("direct_open") ? answer.GetLong("direct_open").GetValue() : -2;
      return open != -1;
    });
    return open;
  }

  // The next "contact_update" whose entry for `contact` carries this "direct_open".
  static bool HearsDirectOpen(RawServiceClient& viewer, const std::string& contact, std::int64_t open) {
    for (;;) {
      auto update = viewer.ReadUntil("contact_update");
      if (update.empty()) return false;
      const WireList contacts = update.back().GetList("contacts");
      for (const auto& item : contacts.GetList()) {
        const Message entry = GetMapInstance(item).GetMessage();
        if (entry.GetName() == contact && entry.Find("direct_open") &&
            entry.GetLong("direct_open").GetValue() == open) {
          return true;
        }
      }
    }
  }

  TempDir m_folder;
  localservice::LocalServiceSettings settings;
  std::unique_ptr<localservice::LocalService> m_service;
};

TEST_F(ServiceTransfers, TheDirectPortIsTestedAndTheSwitchesForceWhatFriendsHear) {
  const struct {
    const char* what;
    Reachability reachable;
    std::optional<DirectPort::Answer> answer;  // none: nobody listens
    std::int64_t heard;
    bool tested;  // the client's port sees the test's byte 0
  } rows[] = {
      {"answers 3", Reachability::Test, DirectPort::Answer::Three, 1, true},
      {"nobody listens", Reachability::Test, std::nullopt, 0, false},
      {"never answers", Reachability::Test, DirectPort::Answer::Nothing, 0, false},
      {"answers another byte", Reachability::Test, DirectPort::Answer::AnotherByte, 0, false},
      {"forced open, still tested", Reachability::Yes, DirectPort::Answer::Three, 1, true},
      {"forced open, nobody listens", Reachability::Yes, std::nullopt, 1, false},
      {"forced closed, never tested", Reachability::No, DirectPort::Answer::Three, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    settings.reachable = {{"alice", row.reachable}};
    StartService();
    std::optional<DirectPort> port;
    if (row.answer) port.emplace(*row.answer);
    auto bob = SignIn("bob");
    auto alice = SignIn("alice", port ? port->Port() : DirectPort::Closed());
    EXPECT_EQ(DirectOpenOnceTested(*bob, "alice"), row.heard);
    if (row.tested) {
      EXPECT_TRUE(WaitUntil([&] { return port->Tests() == 1; }));
    } else if (port) {
      EXPECT_EQ(port->Tests(), 0);
    }
    alice.reset();
    bob.reset();
    m_service.reset();
  }
}

TEST_F(ServiceTransfers, FriendsHearAtOnceWhenATestOverturnsAnEarlierOne) {
  StartService();
  DirectPort open(DirectPort::Answer::Three);
  auto bob = SignIn("bob");
  auto alice = SignIn("alice", open.Port());
  EXPECT_EQ(DirectOpenOnceTested(*bob, "alice"), 1);

  // The client says its ports changed: tested again, and now nobody answers.
  const int closed = DirectPort::Closed();
  Message test("connectivity_test");
  test.SetLong("direct_port", closed);
  test.SetLong("http_port", closed + 1);
  ASSERT_TRUE(alice->Send(test));
  EXPECT_TRUE(HearsDirectOpen(*bob, "alice", 0));
  const Message address = AddressOf(*bob, "alice");
  EXPECT_EQ(address.GetLong("direct_port").GetValue(), closed);
  EXPECT_EQ(address.GetLong("http_port").GetValue(), closed + 1);
  EXPECT_EQ(open.Tests(), 1);
}

// A client that asks again and again while its port never answers holds
// one test at a time, not one connection per request.
TEST_F(ServiceTransfers, ANewTestOfAPortReplacesTheOneStillWaiting) {
  settings.reachabilityTimeout = 60s;
  StartService();
  // Connections to it complete in the kernel and are never taken: no answer ever comes.
  platform::TcpListener silent;
  ASSERT_TRUE(silent.Listen("127.0.0.1", 0).ok());
  auto alice = SignIn("alice", silent.Port());
  ASSERT_TRUE(alice->Drain());
  const int before = OpenDescriptorCount();
  Message test("connectivity_test");
  test.SetLong("direct_port", silent.Port());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(alice->Send(test));
  ASSERT_TRUE(alice->Drain());
  EXPECT_LE(OpenDescriptorCount(), before + 1);
  // Signing off ends the test that still waits.
  ASSERT_TRUE(alice->Send(Message("signoff")));
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() < before; }));
}

TEST_F(ServiceTransfers, TransferMessagesAreAnsweredWithEachSidesAddress) {
  settings.reachable = {{"alice", Reachability::Yes}, {"bob", Reachability::No}};
  StartService();
  auto alice = SignIn("alice", 6001);
  auto bob = SignIn("bob", 7001);
  const auto fields = [](const Message& m) {
    return m.GetString("from").GetString() + " " + m.GetString("ip_address").GetString() + " " +
           std::to_string(m.GetLong("direct_port").GetValue()) + " " +
           std::to_string(m.GetLong("http_port").GetValue()) + " " +
           std::to_string(m.GetLong("direct_open").GetValue());
  };

  // "transfer": the asker hears where the peer is.
  EXPECT_EQ(fields(AddressOf(*alice, "bob")), "bob 127.0.0.1 7001 7002 0");
  EXPECT_EQ(fields(AddressOf(*bob, "alice")), "alice 127.0.0.1 6001 6002 1");

  // "passive_transfer": the peer hears who asks, and where to connect back.
  ASSERT_TRUE(alice->Send(To("passive_transfer", "bob")));
  auto passive = bob->ReadUntil("passive_transfer");
  ASSERT_FALSE(passive.empty());
  EXPECT_EQ(fields(passive.back()), "alice 127.0.0.1 6001 6002 1");

  // "proxy_transfer_request": both ends hear the relay, the peer as uploader (role 0).
  ASSERT_TRUE(alice->Send(To("proxy_transfer_request", "bob")));
  const auto relayed = [](RawServiceClient& client) {
    auto read = client.ReadUntil("proxy_transfer_request");
    if (read.empty()) return std::string("nothing");
    const Message& m = read.back();
    const auto role = m.GetLong("role").GetValue();
    return std::to_string(role) + " " + m.GetString(role == 0 ? "from" : "peer").GetString() + " " +
           m.GetString("proxy_host").GetString() + ":" + std::to_string(m.GetLong("proxy_port").GetValue());
  };
  const std::string relay = "127.0.0.1:" + std::to_string(RelayPort());
  EXPECT_EQ(relayed(*bob), "0 alice " + relay);
  EXPECT_EQ(relayed(*alice), "1 bob " + relay);
}

// The relay as its clients see it.
class RelayClients : public ServiceTransfers {
 protected:
  // Signs alice and bob in, and alice asks for a relayed download from bob.
  void Announce(const std::string& downloader = "alice", const std::string& uploader = "bob") {
    if (!m_online.count(downloader)) m_online[downloader] = SignIn(downloader);
    if (!m_online.count(uploader)) m_online[uploader] = SignIn(uploader);
    ASSERT_TRUE(m_online[downloader]->Send(To("proxy_transfer_request", uploader)));
    ASSERT_FALSE(m_online[downloader]->ReadUntil("proxy_transfer_request").empty());
  }

  // TCP and TLS to the relay, verified as the clients verify it.
  std::unique_ptr<TlsSocket> Shake() {
    platform::TcpSocket socket;
    if (!socket.Connect("127.0.0.1", static_cast<std::uint16_t>(RelayPort()), In(10s)).ok()) return nullptr;
    auto tls = std::make_unique<TlsSocket>(std::move(socket));
    const TlsResult shaken = tls->Handshake(*m_relayContext, In(10s), "127.0.0.1");
    EXPECT_TRUE(shaken.ok()) << shaken.Text();
    return shaken.ok() ? std::move(tls) : nullptr;
  }
  std::unique_ptr<TlsSocket> Half(RelaySide side, const std::string& own, const std::string& peer) {
    auto tls = Shake();
    if (tls && !SendRelayPrefix(*tls, side, own, peer, In(10s)).ok()) return nullptr;
    return tls;
  }

  // The relay ended the connection (a read that does not wait out its deadline).
  static bool Dropped(TlsSocket& tls) {
    char byte = 0;
    const TlsResult read = tls.ReadSome(&byte, 1, platform::Deadline::Fixed(In(20s)));
    return read.status == TlsStatus::Closed || read.status == TlsStatus::NetworkError;
  }
  // One byte passes each way: the two are joined.
  static bool Joined(TlsSocket& a, TlsSocket& b) {
    char got = 0;
    return a.WriteAll("a", 1, platform::Deadline::Fixed(In(10s))).ok() &&
           b.ReadExactly(&got, 1, platform::Deadline::Fixed(In(10s))).ok() && got == 'a' &&
           b.WriteAll("b", 1, platform::Deadline::Fixed(In(10s))).ok() &&
           a.ReadExactly(&got, 1, platform::Deadline::Fixed(In(10s))).ok() && got == 'b';
  }

  // a ends its sending, b hears it and ends too, a hears that: the relay
  // has passed both ends on and let the pair go.
  static void EndInOrder(TlsSocket& a, TlsSocket& b) {
    TlsStatus ending = TlsStatus::Ok;
    EXPECT_TRUE(a.SendCloseNotify(In(10s)).ok());
    EXPECT_EQ(ReadToEnd(b, ending), "");
    EXPECT_EQ(ending, TlsStatus::Closed);
    b.Close(In(10s));
    EXPECT_EQ(ReadToEnd(a, ending), "");
    EXPECT_EQ(ending, TlsStatus::Closed);
    a.Close(In(10s));
  }

  static std::string Bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }
  // Everything until the other end ends the session in order.
  static std::string ReadToEnd(TlsSocket& tls, TlsStatus& ending) {
    std::string all;
    char chunk[16384];
    for (;;) {
      const TlsResult read = tls.ReadSome(chunk, sizeof chunk, platform::Deadline::Fixed(In(20s)));
      if (!read.ok()) {
        ending = read.status;
        return all;
      }
      all.append(chunk, read.bytes);
    }
  }

  transfertest::ProgramFolder m_program;
  std::shared_ptr<const TlsContext> m_relayContext = TlsContext::ForRelay(m_program.path()).context;
  std::map<std::string, std::unique_ptr<RawServiceClient>> m_online;
};

TEST_F(RelayClients, AnAnnouncedPairIsJoinedByteForByteWithHalfClosesPassedOn) {
  // A small buffer, so a large transfer runs into the back-pressure many times.
  settings.relayBufferBytes = 16 * 1024;
  StartService();
  Announce();
  const std::string down = Bytes(3 * 1024 * 1024 + 17, 1);  // uploader to downloader
  const std::string up = Bytes(1024 * 1024 + 5, 2);         // downloader to uploader
  const std::size_t early = 1000;

  // The downloader comes first and speaks at once, before its partner exists.
  auto downloader = Half(RelaySide::Downloader, "alice", "bob");
  ASSERT_TRUE(downloader);
  ASSERT_TRUE(downloader->WriteAll(up.data(), early, platform::Deadline::Fixed(In(10s))).ok());
  auto uploader = Half(RelaySide::Uploader, "bob", "alice");
  ASSERT_TRUE(uploader);

  auto uploaderSide = std::async(std::launch::async, [&] {
    EXPECT_TRUE(uploader->WriteAll(down.data(), down.size(), platform::Deadline::Fixed(In(60s))).ok());
    // The uploader is done sending, and still hears the downloader.
    EXPECT_TRUE(uploader->SendCloseNotify(In(10s)).ok());
    TlsStatus ending = TlsStatus::Ok;
    std::string got = ReadToEnd(*uploader, ending);
    EXPECT_EQ(ending, TlsStatus::Closed);
    return got;
  });
  TlsStatus ending = TlsStatus::Ok;
  const std::string got = ReadToEnd(*downloader, ending);
  EXPECT_EQ(ending, TlsStatus::Closed) << "the uploader's close notification was passed on";
  EXPECT_TRUE(got == down) << "downloader got " << got.size() << " of " << down.size() << " bytes";
  // After the uploader's half-close the other direction still runs.
  ASSERT_TRUE(downloader->WriteAll(up.data() + early, up.size() - early, platform::Deadline::Fixed(In(60s))).ok());
  downloader->Close(In(10s));
  const std::string gotUp = uploaderSide.get();
  EXPECT_TRUE(gotUp == up) << "uploader got " << gotUp.size() << " of " << up.size() << " bytes";
}

// The relay's end of a client's connection, found among this process's
// descriptors by its two addresses; -1 when there is none.
int RelayEndOf(TlsSocket& client) { return OtherEndOf(client.Tcp().Descriptor()); }

// Each small write of a session waits for an answer: the relay sends every
// one at once (TCP_NODELAY) on both of a pair's connections, never holding
// it back for the other end's delayed acknowledgement.
TEST_F(RelayClients, TheRelaysConnectionsSendSmallWritesAtOnce) {
  StartService();
  Announce();
  auto downloader = Half(RelaySide::Downloader, "alice", "bob");
  auto uploader = Half(RelaySide::Uploader, "bob", "alice");
  ASSERT_TRUE(downloader && uploader);
  ASSERT_TRUE(Joined(*downloader, *uploader));
  for (TlsSocket* client : {downloader.get(), uploader.get()}) {
    const int fd = RelayEndOf(*client);
    ASSERT_GE(fd, 0);
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0);
  }
}

TEST_F(RelayClients, AReaderThatStallsHoldsTheWriterBackAndLosesNothing) {
  settings.relayBufferBytes = 16 * 1024;
  StartService();
  Announce();
  auto downloader = Half(RelaySide::Downloader, "alice", "bob");
  auto uploader = Half(RelaySide::Uploader, "bob", "alice");
  ASSERT_TRUE(downloader && uploader);
  ASSERT_TRUE(Joined(*downloader, *uploader));

  // The downloader reads nothing: the uploader's writes must stall long
  // before 64 MiB, since the relay stops reading it instead of keeping all.
  const std::size_t chunk = 64 * 1024;
  const std::string data = Bytes(chunk, 3);
  std::size_t sent = 0;
  while (sent < 64 * 1024 * 1024 && uploader->WriteAll(data.data(), chunk, platform::Deadline::Fixed(In(1s))).ok())
    sent += chunk;
  EXPECT_LT(sent, 64u * 1024 * 1024) << "the relay kept reading while nobody took its bytes";
  // What went through arrives whole, in order.
  std::string got(sent, '\0');
  ASSERT_TRUE(downloader->ReadExactly(got.data(), sent, platform::Deadline::Fixed(In(30s))).ok());
  for (std::size_t at = 0; at < sent; at += chunk) ASSERT_EQ(got.compare(at, chunk, data), 0) << at;
}

// A downloader that stops on purpose while the data flows ends its session
// in order, and its connection ends with a reset for the data it left
// unread. The uploader, still writing, hears the close notification before
// its connection goes, as it would on a direct connection: a stop, not a
// broken connection. Several rounds, as the two ends race at the relay.
TEST_F(RelayClients, ADownloaderThatStopsWhileTheDataFlowsEndsInOrderForTheUploader) {
  StartService();
  const std::string data = Bytes(64 * 1024, 4);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    Announce();
    auto downloader = Half(RelaySide::Downloader, "alice", "bob");
    auto uploader = Half(RelaySide::Uploader, "bob", "alice");
    ASSERT_TRUE(downloader && uploader);
    ASSERT_TRUE(Joined(*downloader, *uploader));
    auto uploaderSide = std::async(std::launch::async, [&] {
      while (uploader->WriteAll(data.data(), data.size(), platform::Deadline::Fixed(In(20s))).ok()) {
      }
      char byte = 0;
      return uploader->ReadSome(&byte, 1, platform::Deadline::Fixed(In(10s)));
    });
    std::string got(256 * 1024, '\0');
    ASSERT_TRUE(downloader->ReadExactly(got.data(), got.size(), platform::Deadline::Fixed(In(20s))).ok());
    // The downloader stops reading first, as it does while it takes its file
    // out of the queue: the relay's writes to it wait for room, and its close
    // notification comes together with the reset.
    const int relayEnd = RelayEndOf(*downloader);
    ASSERT_GE(relayEnd, 0);
    ASSERT_TRUE(WaitUntil([&] { return platform::TcpTuning(relayEnd).Unacknowledged().value_or(0) > 0; }));
    downloader->Close(In(10s));
    const TlsResult heard = uploaderSide.get();
    EXPECT_TRUE(heard.ClosedInOrder()) << heard.Text() << " " << heard.detail;
  }
}

TEST_F(RelayClients, OnlyHalvesOfAPairThatFriendsAnnouncedAreJoined) {
  StartService();
  Announce();
  m_online["carol"] = SignIn("carol");
  // carol is no friend of alice: her request is refused, and nothing is announced.
  ASSERT_TRUE(m_online["carol"]->Send(To("proxy_transfer_request", "alice")));
  ASSERT_FALSE(m_online["carol"]->ReadUntil("error").empty());

  const struct {
    const char* what;
    std::function<std::unique_ptr<TlsSocket>()> connect;
  } rows[] = {
      {"a pair nobody announced", [&] { return Half(RelaySide::Downloader, "bob", "alice"); }},
      {"the announced pair in the wrong roles", [&] { return Half(RelaySide::Uploader, "alice", "bob"); }},
      {"a pair that is no friends", [&] { return Half(RelaySide::Downloader, "carol", "alice"); }},
      {"an unknown side",
       [&] {
         auto tls = Shake();
         const std::string prefix = std::string("\x30\x05") + "alice" + "\x03" + "bob";
         if (tls) EXPECT_TRUE(tls->WriteAll(prefix.data(), prefix.size(), platform::Deadline::Fixed(In(10s))).ok());
         return tls;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto half = row.connect();
    ASSERT_TRUE(half);
    EXPECT_TRUE(Dropped(*half));
  }
  // Friends who were announced and are friends no more by the time they connect.
  Announce("carol", "dave");
  for (const auto& [user, contact] : {std::pair{"carol", "dave"}, std::pair{"dave", "carol"}}) {
    Message remove("contact_remove");
    remove.SetString("contact", contact);
    ASSERT_TRUE(m_online[user]->Send(remove));
    ASSERT_TRUE(m_online[user]->Drain());
  }
  auto former = Half(RelaySide::Downloader, "carol", "dave");
  ASSERT_TRUE(former);
  EXPECT_TRUE(Dropped(*former));

  // The announced pair itself is still joined.
  auto downloader = Half(RelaySide::Downloader, "alice", "bob");
  auto uploader = Half(RelaySide::Uploader, "bob", "alice");
  ASSERT_TRUE(downloader && uploader);
  EXPECT_TRUE(Joined(*downloader, *uploader));
}

TEST_F(RelayClients, HalvesThatDoNotGetOnInTimeAreDropped) {
  settings.relayPairTimeout = 300ms;
  settings.relayPrefixTimeout = 3s;
  StartService();
  Announce();
  // A half whose partner never comes.
  auto downloader = Half(RelaySide::Downloader, "alice", "bob");
  ASSERT_TRUE(downloader);
  EXPECT_TRUE(Dropped(*downloader));
  // The announcement went with it: a partner that comes late finds nothing.
  auto uploader = Half(RelaySide::Uploader, "bob", "alice");
  ASSERT_TRUE(uploader);
  EXPECT_TRUE(Dropped(*uploader));
  // A connection that shakes hands and sends no prefix, and one that does not even shake hands.
  auto silent = Shake();
  ASSERT_TRUE(silent);
  platform::TcpSocket plain;
  ASSERT_TRUE(plain.Connect("127.0.0.1", static_cast<std::uint16_t>(RelayPort()), In(10s)).ok());
  EXPECT_TRUE(Dropped(*silent));
  char byte = 0;
  EXPECT_EQ(plain.ReadSome(&byte, 1, platform::Deadline::Fixed(In(20s))).status, platform::SocketStatus::Closed);
}

TEST_F(RelayClients, AJoinedPairInWhichNothingMovesIsClosed) {
  settings.relayIdleTimeout = 300ms;
  StartService();
  Announce();
  auto downloader = Half(RelaySide::Downloader, "alice", "bob");
  auto uploader = Half(RelaySide::Uploader, "bob", "alice");
  ASSERT_TRUE(downloader && uploader);
  // Unjoined, they would wait the pair's 90 s.
  EXPECT_TRUE(Dropped(*downloader));
  EXPECT_TRUE(Dropped(*uploader));
}

TEST_F(RelayClients, PairsAndWaitingConnectionsAreCapped) {
  settings.relayMaxPairs = 1;
  StartService();
  Announce("alice", "bob");
  auto downloader = Half(RelaySide::Downloader, "alice", "bob");
  auto uploader = Half(RelaySide::Uploader, "bob", "alice");
  ASSERT_TRUE(downloader && uploader);
  ASSERT_TRUE(Joined(*downloader, *uploader));

  // A second pair while the first runs: both halves are dropped.
  Announce("carol", "dave");
  auto second = Half(RelaySide::Downloader, "carol", "dave");
  auto secondPartner = Half(RelaySide::Uploader, "dave", "carol");
  ASSERT_TRUE(second && secondPartner);
  EXPECT_TRUE(Dropped(*second));
  EXPECT_TRUE(Dropped(*secondPartner));

  // The first pair still runs; once it has ended, the second is joined.
  EXPECT_TRUE(Joined(*downloader, *uploader));
  EndInOrder(*downloader, *uploader);
  Announce("carol", "dave");
  second = Half(RelaySide::Downloader, "carol", "dave");
  secondPartner = Half(RelaySide::Uploader, "dave", "carol");
  ASSERT_TRUE(second && secondPartner);
  EXPECT_TRUE(Joined(*second, *secondPartner));

  // Two connections that have not joined are all the cap lets wait: a third is closed at once.
  platform::TcpSocket idle[2];
  for (auto& socket : idle) {
    ASSERT_TRUE(socket.Connect("127.0.0.1", static_cast<std::uint16_t>(RelayPort()), In(10s)).ok());
  }
  platform::TcpSocket third;
  ASSERT_TRUE(third.Connect("127.0.0.1", static_cast<std::uint16_t>(RelayPort()), In(10s)).ok());
  char byte = 0;
  const auto refused = third.ReadSome(&byte, 1, platform::Deadline::Fixed(In(20s))).status;
  EXPECT_TRUE(refused == platform::SocketStatus::Closed || refused == platform::SocketStatus::Failed);
  EXPECT_TRUE(Joined(*second, *secondPartner));
}

}  // namespace
