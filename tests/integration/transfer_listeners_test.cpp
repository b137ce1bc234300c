// The transfer ports of a signed-in client, with the local service between
// it and its friend: who may connect back into a slot, who may ask for a
// direct download, a database locked by another thread that stops no
// accept, and floods of connections that never speak on either port while
// the client's pages keep answering and its friend is still served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "storage/DbWriteLock.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/support/ClientLog.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordingConnectionSink.h"
#include "tests/webui/TestServer.h"
#include "transfer/HttpPortRequest.h"
#include "transfer/RelayQueryCipher.h"
#include "webui/WebUI.h"

namespace {

// Long enough for any peer of these tests that speaks at once, short enough to wait for.
constexpr std::chrono::milliseconds kOpeningDeadline{2000};

// Everything the peer sends until it closes, or "not closed".
std::string UntilClosed(LoopbackPeer& peer) {
  std::string received;
  return peer.ReadToEnd(received) ? received : "not closed";
}

class TransferListeners : public ::testing::Test {
 protected:
  TransferListeners() {
    inprocess::PrepareProgramFolder(m_env);
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice\n");
    EXPECT_TRUE(m_service);
  }

  // httpServed: the client serves its HTTP port itself instead of handing the requests to the sink.
  void SignIn(inprocess::Peer& peer, const std::shared_ptr<RecordingConnectionSink>& sink, const std::string& user,
              const std::string& hash, bool httpServed = false) {
    EnableClientLog(Config(user));
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, peer, user, hash, [&](KyCore::Services& services) {
      services.peerConnections = sink;
      if (!httpServed) services.httpConnections = sink;
      services.listenerLimits.openingDeadline = kOpeningDeadline;
      // Silent HTTP connections wait until the test counts them.
      services.listenerLimits.requestDeadline = std::chrono::minutes(10);
    }));
  }

  // bob signs in first, so that alice's contact list holds the address the service gives for him.
  void SignInBoth(bool aliceServesHttp = false) {
    SignIn(m_bob, m_bobSink, "bob", "hash-b");
    SignIn(m_alice, m_aliceSink, "alice", "hash-a", aliceServesHttp);
    ASSERT_TRUE(WaitUntil([&] { return AddressOf(*m_alice.core, "bob") == "127.0.0.1"; }));
  }

  std::string Config(const std::string& user) { return m_env.Root() + "/" + user + "-config"; }
  // The process has one log, in the folder of whichever client set it up.
  int Logged(const std::string& part) {
    return CountClientLog(Config("alice"), part) + CountClientLog(Config("bob"), part);
  }

  static std::string AddressOf(KyCore& core, const std::string& user) {
    KyContactList* contacts = core.OpenTable<KyContactList>();
    ContactInfo info;
    info.Reset(user);
    return contacts && contacts->GetUserInfo(info) ? info.ip : "";
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  std::shared_ptr<RecordingConnectionSink> m_aliceSink = std::make_shared<RecordingConnectionSink>();
  std::shared_ptr<RecordingConnectionSink> m_bobSink = std::make_shared<RecordingConnectionSink>();
  // Declared after the service, so the clients close before it goes.
  inprocess::Peer m_alice;
  inprocess::Peer m_bob;
};

TEST_F(TransferListeners, ALowConnectFillsOnlyTheSlotOpenedForItsUserFromTheAddressTheServiceGave) {
  SignInBoth();
  KyCore& alice = *m_alice.core;
  const int port = alice.GetDirectPort();
  const std::string after = "\x16\x03\x01 the TLS hello";
  struct Case {
    const char* name;
    const char* from;
    const char* user;
    bool slotOpened;
    bool handed;
  };
  const Case cases[] = {
      {"bob from the address the service gave, into the slot for him", "127.0.0.1", "bob", true, true},
      {"bob's id from another address", "127.0.0.2", "bob", true, false},
      {"bob, whom alice did not ask to connect back", "127.0.0.1", "bob", false, false},
      {"a stranger for whom a slot waits", "127.0.0.1", "mallory", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferQueueKey key{c.user, 2};
    if (c.slotOpened) ASSERT_TRUE(alice.Xfers().GetTransferSlots().Open(key));
    const std::size_t before = m_aliceSink->Count();
    LoopbackPeer peer(port, c.from);
    ASSERT_TRUE(peer.Send(LowConnectBytes(c.user) + after));
    if (!c.handed) {
      EXPECT_EQ(UntilClosed(peer), "");
      EXPECT_EQ(m_aliceSink->Count(), before);
      // A slot that was waiting still waits for the right peer.
      EXPECT_EQ(alice.Xfers().GetTransferSlots().ThreadOf(key),
                c.slotOpened ? std::optional<std::string>(std::string()) : std::nullopt);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return m_aliceSink->Count() == before + 1; }));
      RecordingConnectionSink::Handed handed = m_aliceSink->Take(before);
      EXPECT_EQ(handed.kind, "low");
      EXPECT_EQ(handed.address, c.from);
      EXPECT_EQ(handed.key.user, c.user);
      EXPECT_EQ(handed.key.kind, 2);
      EXPECT_EQ(alice.Xfers().GetTransferSlots().ThreadOf(key), "transfer-client-passive-bob");
      EXPECT_EQ(ReadHanded(handed.socket, after.size()), after);
    }
    alice.Xfers().GetTransferSlots().Release(key, alice.Xfers().GetTransferSlots().TicketOf(key));
  }
}

TEST_F(TransferListeners, ADirectDownloadIsTakenOnlyFromAFriendsAddress) {
  SignInBoth();
  KyCore& alice = *m_alice.core;
  LoopbackPeer stranger(alice.GetDirectPort(), "127.0.0.2");
  ASSERT_TRUE(stranger.Send("\x02"));
  EXPECT_EQ(UntilClosed(stranger), "");
  EXPECT_EQ(m_aliceSink->Count(), 0u);

  LoopbackPeer friendly(alice.GetDirectPort(), "127.0.0.1");
  ASSERT_TRUE(friendly.Send("\x02"));
  ASSERT_TRUE(WaitUntil([&] { return m_aliceSink->Count() == 1; }));
  const RecordingConnectionSink::Handed handed = m_aliceSink->Take(0);
  EXPECT_EQ(handed.kind, "direct");
  EXPECT_EQ(handed.address, "127.0.0.1");
  EXPECT_TRUE(handed.socket.IsOpen());
}

// The listeners read the contacts from memory: another thread holding the
// database stops no friend's connection.
TEST_F(TransferListeners, AFriendsConnectionIsTakenWhileAnotherThreadHoldsTheDatabase) {
  SignInBoth();
  KyCore& alice = *m_alice.core;
  ASSERT_TRUE(alice.Xfers().GetTransferSlots().Open({"bob", 2}));
  DbWriteLock held(*alice.GetDatabase());
  ASSERT_TRUE(held.Connection());
  LoopbackPeer download(alice.GetDirectPort(), "127.0.0.1");
  ASSERT_TRUE(download.Send("\x02"));
  LoopbackPeer connectBack(alice.GetDirectPort(), "127.0.0.1");
  ASSERT_TRUE(connectBack.Send(LowConnectBytes("bob")));
  EXPECT_TRUE(WaitUntil([&] { return m_aliceSink->Count() == 2; }));
}

// The threads of this process, from the system's own count.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Connections that never send a byte. They are made a few at a time, each
// few followed by a probe that the listener answers or closes only after it
// has taken them (it serves its port in order), so that the port's backlog
// never overflows into the system's retries of a second and more.
class SilentConnections {
 public:
  static constexpr int kBetweenProbes = 4;
  // What a probe sends: a connectivity test for the direct port, a head that is no file request for the HTTP port.
  static constexpr std::string_view kDirectProbe{"\0", 1};
  static constexpr std::string_view kHttpProbe = "GET / HTTP/1.1\r\n\r\n";

  SilentConnections(int count, int port, std::string_view probeBytes = kDirectProbe) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      m_fds.push_back(fd);
      // From many addresses, so that the cap of the whole port is met and not only one address's.
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, ("127.0.1." + std::to_string(1 + i % 200)).c_str(), &from.sin_addr);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
      ++m_started;
      if (m_started % kBetweenProbes == 0) {
        // Answered or closed: either way taken in turn.
        LoopbackPeer probe(port, "127.0.0.4");
        std::string answer;
        if (!probe.Send(std::string(probeBytes)) || !probe.ReadToEnd(answer)) return;
      }
    }
  }
  ~SilentConnections() {
    for (int fd : m_fds) ::close(fd);
  }
  SilentConnections(const SilentConnections&) = delete;
  SilentConnections& operator=(const SilentConnections&) = delete;

  int Started() const { return m_started; }
  // How many the client has closed (an end of stream or a reset) without sending a byte.
  int ClosedSilently() {
    int closed = 0;
    for (int fd : m_fds) {
      char byte = 0;
      const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) ++closed;
    }
    return closed;
  }

 private:
  std::vector<int> m_fds;
  int m_started = 0;
};

TEST_F(TransferListeners, AThousandSilentConnectionsAreDroppedByTheirDeadlineWhileThePagesAnswer) {
  // Two descriptors for each silent connection fit (the accepted side is closed soon).
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  ASSERT_GE(files.rlim_cur, 2500u) << "too few descriptors for this test";

  SignInBoth();
  KyCore& alice = *m_alice.core;
  auto controller = std::make_shared<KyCoreWebController>(alice);
  TestServer pages(std::make_shared<WebUI>(controller), controller);
  PageSessions& sessions = alice.PageSessionStore();
  const std::vector<std::string> cookie{PageSessionHeader(sessions.PageHost(), sessions.Open())};
  const auto page = [&] {
    const auto reply = HttpGet(pages.Port(), "/903", cookie);
    return reply && reply->status == 200 && reply->body.find("bob") != std::string::npos;
  };
  ASSERT_TRUE(page());
  const int port = alice.GetDirectPort();
  const std::size_t threadsBefore = ThreadCount();

  SilentConnections silent(1000, port);
  ASSERT_EQ(silent.Started(), 1000);
  // While they wait, the pages answer, and no thread is started for any of them.
  EXPECT_TRUE(page());
  EXPECT_LT(ThreadCount(), threadsBefore + 10);

  // Every one is closed without a byte: the oldest as newer ones come beyond the caps, the others at their deadline.
  EXPECT_TRUE(WaitUntil([&] { return silent.ClosedSilently() == 1000; }));
  EXPECT_TRUE(page());
  EXPECT_GE(Logged("sent no complete opening"), 1);
  EXPECT_GE(Logged("too many connections wait on the direct port"), 1);

  // The port serves again: a test is answered, and bob connects back into his slot.
  LoopbackPeer tester(port, "127.0.0.3");
  ASSERT_TRUE(tester.Send(std::string(1, '\0')));
  EXPECT_EQ(UntilClosed(tester), "\x03");
  ASSERT_TRUE(alice.Xfers().GetTransferSlots().Open({"bob", 2}));
  LoopbackPeer bob(port);
  ASSERT_TRUE(bob.Send(LowConnectBytes("bob")));
  ASSERT_TRUE(WaitUntil([&] { return m_aliceSink->Count() == 1; }));
}

// The HTTP port reads the request heads on the listeners' thread: silent
// connections, more than uploads may run, start no thread, and a friend's
// request is still served.
TEST_F(TransferListeners, SilentConnectionsOnTheHttpPortStartNoThreadAndAFriendIsStillServed) {
  SignInBoth(true);
  KyCore& alice = *m_alice.core;
  const std::string content = "what alice shares with bob";
  std::filesystem::create_directories(m_folder.File("alice-shared"));
  ASSERT_TRUE(WriteFileBytes(m_folder.File("alice-shared/note.txt"), content));
  ASSERT_TRUE(inprocess::ShareWithAllFriends(alice, m_folder.File("alice-shared")));
  const std::size_t threadsBefore = ThreadCount();

  SilentConnections silent(100, alice.GetHttpPort(), SilentConnections::kHttpProbe);
  ASSERT_EQ(silent.Started(), 100);
  EXPECT_LT(ThreadCount(), threadsBefore + 10);

  // bob's request, as the service makes it under alice's session.
  const std::string plain =
      HttpPortRequest::MakeQuery({"bob", "alice-shared\\note.txt", static_cast<std::int64_t>(content.size()), 0});
  const std::string vector(RelayQueryCipher::kVectorBytes, 'v');
  const std::string target = "/699?de=" +
                             RelayQueryCipher::ToHex(*RelayQueryCipher::Encrypt(
                                 RelayQueryCipher::KeyForSession(alice.GetSessionId()), vector, plain)) +
                             "&iv=" + RelayQueryCipher::ToHex(vector);
  LoopbackPeer bob(alice.GetHttpPort(), "127.0.0.1");
  ASSERT_TRUE(bob.Send("GET " + target + " HTTP/1.1\r\n\r\n"));
  const std::string reply = UntilClosed(bob);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 100);
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + content));
}

}  // namespace
