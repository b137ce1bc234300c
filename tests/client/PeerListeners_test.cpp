#include "client/PeerListeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/TcpListener.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/WaitUntil.h"

namespace {

// What the listeners handed on, recorded on their thread and read by the test's.
struct Recorded {
  Mutex mutex;
  std::vector<std::string> tests GUARDED_BY(mutex);
  std::vector<AcceptedOpening> openings GUARDED_BY(mutex);
  std::vector<std::string> http GUARDED_BY(mutex);
};

class PeerListenersTest : public ::testing::Test {
 protected:
  // Opens both ports on any free port with the limits given.
  void Open(const PeerListeners::Limits& limits = {}) {
    Make(limits);
    ASSERT_TRUE(m_listeners->Open({}, false, m_ports));
  }
  void Make(const PeerListeners::Limits& limits) {
    PeerListeners::Handlers handlers;
    handlers.connectivityTest = [recorded = m_recorded](const std::string& address) {
      MutexLock lock(recorded->mutex);
      recorded->tests.push_back(address);
    };
    handlers.peerOpening = [recorded = m_recorded](AcceptedOpening opening) {
      MutexLock lock(recorded->mutex);
      recorded->openings.push_back(std::move(opening));
    };
    handlers.httpConnection = [recorded = m_recorded](platform::TcpSocket socket, const std::string& address) {
      socket.Close();
      MutexLock lock(recorded->mutex);
      recorded->http.push_back(address);
    };
    m_listeners = std::make_unique<PeerListeners>(m_loop, limits, std::move(handlers));
  }
  std::size_t Openings() {
    MutexLock lock(m_recorded->mutex);
    return m_recorded->openings.size();
  }
  std::size_t Tests() {
    MutexLock lock(m_recorded->mutex);
    return m_recorded->tests.size();
  }
  // The peer's connection has been closed by the listener, with nothing sent.
  static bool ClosedSilently(LoopbackPeer& peer) {
    std::string received;
    return peer.ReadToEnd(received) && received.empty();
  }

  LogCapture m_log;
  FakeEventLoop m_loop;  // no asio context: the listeners run a thread of their own
  std::shared_ptr<Recorded> m_recorded = std::make_shared<Recorded>();
  std::unique_ptr<PeerListeners> m_listeners;
  PeerListeners::Ports m_ports;
};

TEST_F(PeerListenersTest, BindsTheWantedPortsAndReplacesATakenOneUnlessThePortsAreFixed) {
  struct Case {
    const char* name;
    bool takeDirect;
    bool takeHttp;
    bool fixed;
    bool opens;
  };
  const Case cases[] = {
      {"free ports", false, false, false, true},
      {"free fixed ports", false, false, true, true},
      {"direct port taken", true, false, false, true},
      {"HTTP port taken", false, true, false, true},
      {"fixed direct port taken", true, false, true, false},
      {"fixed HTTP port taken", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ports that are free: bound by the system, then let go; a taken one stays bound.
    platform::TcpListener direct;
    platform::TcpListener http;
    ASSERT_TRUE(direct.Listen("0.0.0.0", 0).ok());
    ASSERT_TRUE(http.Listen("0.0.0.0", 0).ok());
    const PeerListeners::Ports wanted{direct.Port(), http.Port()};
    if (!c.takeDirect) direct.Close();
    if (!c.takeHttp) http.Close();

    Make({});
    PeerListeners::Ports bound;
    ASSERT_EQ(m_listeners->Open(wanted, c.fixed, bound), c.opens);
    if (!c.opens) {
      const std::string port = std::to_string(c.takeDirect ? wanted.direct : wanted.http);
      EXPECT_EQ(m_log.Count("Couldn't create " + std::string(c.takeDirect ? "direct" : "HTTP") +
                            " listening socket on port " + port),
                1);
      EXPECT_GE(m_log.Count("the ports are fixed"), 1);
      m_listeners.reset();
      continue;
    }
    EXPECT_EQ(bound.direct == wanted.direct, !c.takeDirect);
    EXPECT_EQ(bound.http == wanted.http, !c.takeHttp);
    EXPECT_NE(bound.direct, 0);
    EXPECT_NE(bound.http, 0);
    EXPECT_NE(bound.direct, bound.http);
    // Both listen: a connectivity test is answered, an HTTP connection handed on.
    LoopbackPeer tester(bound.direct);
    ASSERT_TRUE(tester.Send(std::string(1, '\0')));
    std::string answer;
    ASSERT_TRUE(tester.ReadToEnd(answer));
    EXPECT_EQ(answer, "\x03");
    LoopbackPeer browser(bound.http);
    EXPECT_TRUE(ClosedSilently(browser));
    m_listeners.reset();
    // Closed: nothing listens on them any more.
    EXPECT_FALSE(LoopbackPeer(bound.direct).Connected());
    EXPECT_FALSE(LoopbackPeer(bound.http).Connected());
  }
}

TEST_F(PeerListenersTest, AnswersTheTestAndHandsOnTheOtherOpeningsWithWhatFollowsThem) {
  Open();
  struct Case {
    const char* name;
    std::string bytes;
    bool byteByByte;
    transferwire::Opening opening;
    std::string userId;
  };
  const std::string after = "\x16\x03\x01 the TLS hello";
  const Case cases[] = {
      {"direct download", std::string(1, '\x02') + after, false, transferwire::Opening::NormalConnect, ""},
      {"LOW_CONNECT", LowConnectBytes("bob") + after, false, transferwire::Opening::LowConnect, "bob"},
      {"LOW_CONNECT in single bytes", LowConnectBytes("carol") + after, true, transferwire::Opening::LowConnect,
       "carol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Openings();
    LoopbackPeer peer(m_ports.direct);
    if (c.byteByByte) {
      for (char byte : c.bytes) ASSERT_TRUE(peer.Send(std::string(1, byte)));
    } else {
      ASSERT_TRUE(peer.Send(c.bytes));
    }
    ASSERT_TRUE(WaitUntil([&] { return Openings() == before + 1; }));
    MutexLock lock(m_recorded->mutex);
    AcceptedOpening& opening = m_recorded->openings.back();
    EXPECT_EQ(opening.opening, c.opening);
    EXPECT_EQ(opening.userId, c.userId);
    EXPECT_EQ(opening.peerAddress, "127.0.0.1");
    // Nothing past the opening was read: the next layer finds its first byte.
    EXPECT_EQ(ReadHanded(opening.socket, after.size()), after);
  }
  EXPECT_EQ(Tests(), 0u);

  // A connectivity test: answered with 3 and closed, never handed on.
  LoopbackPeer tester(m_ports.direct, "127.0.0.9");
  ASSERT_TRUE(tester.Send(std::string(1, '\0')));
  std::string answer;
  ASSERT_TRUE(tester.ReadToEnd(answer));
  EXPECT_EQ(answer, "\x03");
  ASSERT_TRUE(WaitUntil([&] { return Tests() == 1; }));
  MutexLock lock(m_recorded->mutex);
  EXPECT_EQ(m_recorded->tests.front(), "127.0.0.9");
  EXPECT_EQ(m_recorded->openings.size(), 3u);
}

TEST_F(PeerListenersTest, ClosesAnOpeningItCannotReadAndOneThatStopsHalfWay) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
    bool stalls;  // only the deadline ends it
  };
  const Case cases[] = {
      {"unknown first byte", "\x07", "unsupported first byte", false},
      {"id of no bytes", LowConnectBytes(0, ""), "id length outside", false},
      {"id longer than 255 bytes", LowConnectBytes(256, std::string(256, 'x')), "id length outside", false},
      {"id length of 2 GiB", LowConnectBytes(0x7fffffff, "x"), "id length outside", false},
      {"negative id length", LowConnectBytes(0xffffffff, "x"), "id length outside", false},
      {"nothing at all", "", "sent no complete opening", true},
      {"half an id length", std::string("\x01\x05\x00", 3), "sent no complete opening", true},
      {"half an id", LowConnectBytes(5, "bo"), "sent no complete opening", true},
  };
  // A peer that stalls meets a short deadline; the others a long one, so that they are refused for their bytes.
  for (const bool stalls : {false, true}) {
    PeerListeners::Limits limits;
    limits.openingDeadline = stalls ? std::chrono::milliseconds(200) : std::chrono::minutes(10);
    Open(limits);
    for (const Case& c : cases) {
      if (c.stalls != stalls) continue;
      SCOPED_TRACE(c.name);
      const int before = m_log.Count(c.logged);
      LoopbackPeer peer(m_ports.direct);
      ASSERT_TRUE(peer.Send(c.bytes));
      EXPECT_TRUE(ClosedSilently(peer));
      EXPECT_TRUE(WaitUntil([&] { return m_log.Count(c.logged) == before + 1; }));
    }
    if (stalls) continue;
    // A peer that closes before its opening is complete is let go too.
    LoopbackPeer quitter(m_ports.direct);
    ASSERT_TRUE(quitter.Send("\x01"));
    quitter.Close();
    EXPECT_TRUE(m_log.WaitFor("closed the connection before its opening was complete", std::chrono::seconds(60)));
  }
  EXPECT_EQ(Openings(), 0u);
  EXPECT_EQ(Tests(), 0u);
}

TEST_F(PeerListenersTest, CapsTheConnectionsWaitingForTheirOpeningInAllAndPerAddress) {
  PeerListeners::Limits limits;
  limits.openingDeadline = std::chrono::minutes(10);  // only the caps and the openings let them go
  limits.maxPendingOpenings = 3;
  limits.maxPendingOpeningsPerAddress = 2;
  Open(limits);
  // Accepted in the order they connect: the first two of one address wait,
  // its third is closed; another address takes the last place; a fourth
  // address finds the port full.
  LoopbackPeer first(m_ports.direct, "127.0.0.1");
  LoopbackPeer second(m_ports.direct, "127.0.0.1");
  LoopbackPeer third(m_ports.direct, "127.0.0.1");
  LoopbackPeer other(m_ports.direct, "127.0.0.2");
  LoopbackPeer full(m_ports.direct, "127.0.0.3");
  EXPECT_TRUE(ClosedSilently(third));
  EXPECT_TRUE(ClosedSilently(full));
  // The waiting ones are still served; each one served frees its place.
  for (LoopbackPeer* peer : {&first, &other}) {
    ASSERT_TRUE(peer->Send(std::string(1, '\0')));
    std::string answer;
    ASSERT_TRUE(peer->ReadToEnd(answer));
    EXPECT_EQ(answer, "\x03");
  }
  LoopbackPeer again(m_ports.direct, "127.0.0.1");
  ASSERT_TRUE(again.Send(std::string(1, '\0')));
  std::string answer;
  ASSERT_TRUE(again.ReadToEnd(answer));
  EXPECT_EQ(answer, "\x03");
  ASSERT_TRUE(second.Send(std::string(1, '\0')));
  answer.clear();
  ASSERT_TRUE(second.ReadToEnd(answer));
  EXPECT_EQ(answer, "\x03");
}

TEST_F(PeerListenersTest, CloseEndsTheOpeningsStillBeingRead) {
  PeerListeners::Limits limits;
  limits.openingDeadline = std::chrono::minutes(10);
  Open(limits);
  LoopbackPeer waiting(m_ports.direct);
  ASSERT_TRUE(waiting.Send("\x01\x03"));
  // It is being read once a test after it has been answered: one thread serves both in order.
  LoopbackPeer tester(m_ports.direct, "127.0.0.2");
  ASSERT_TRUE(tester.Send(std::string(1, '\0')));
  std::string answer;
  ASSERT_TRUE(tester.ReadToEnd(answer));
  m_listeners->Close();
  EXPECT_TRUE(ClosedSilently(waiting));
  EXPECT_FALSE(LoopbackPeer(m_ports.direct).Connected());
  EXPECT_EQ(Openings(), 0u);
}

}  // namespace
