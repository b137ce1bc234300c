#include "client/PeerListeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/TcpListener.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/WaitUntil.h"

namespace {

// What the listeners handed on, recorded on their thread and read by the test's.
struct Recorded {
  Mutex mutex;
  std::size_t accepted GUARDED_BY(mutex) = 0;  // connections taken on either port
  std::vector<std::string> tests GUARDED_BY(mutex);
  std::vector<AcceptedOpening> openings GUARDED_BY(mutex);
  std::vector<std::pair<std::string, HttpPortRequest::Encrypted>> http GUARDED_BY(mutex);
};

// The one friend on line, for the listeners.
constexpr const char* kFriendAddress = "127.0.0.5";

std::string FileRequestHead(const std::string& data = "00", const std::string& vector = "11") {
  return "GET /699?de=" + data + "&iv=" + vector + " HTTP/1.1\r\nHost: friend\r\n\r\n";
}

class PeerListenersTest : public ::testing::Test {
 protected:
  // Opens both ports on any free port with the limits given.
  void Open(const PeerListeners::Limits& limits = {}) {
    Make(limits);
    ASSERT_TRUE(m_listeners->Open({}, false, m_ports));
  }
  void Make(const PeerListeners::Limits& limits) {
    PeerListeners::Handlers handlers;
    handlers.isFriendAddress = [recorded = m_recorded](const std::string& address) {
      MutexLock lock(recorded->mutex);
      ++recorded->accepted;
      return address == kFriendAddress;
    };
    handlers.connectivityTest = [recorded = m_recorded](const std::string& address) {
      MutexLock lock(recorded->mutex);
      recorded->tests.push_back(address);
    };
    handlers.peerOpening = [recorded = m_recorded](AcceptedOpening opening) {
      MutexLock lock(recorded->mutex);
      recorded->openings.push_back(std::move(opening));
    };
    handlers.httpRequest = [recorded = m_recorded](platform::TcpSocket socket, const std::string& address,
                                                   const HttpPortRequest::Encrypted& request) {
      {
        MutexLock lock(recorded->mutex);
        recorded->http.emplace_back(address, request);
      }
      socket.Close();
    };
    m_listeners = std::make_unique<PeerListeners>(limits, std::move(handlers));
  }
  std::size_t Accepted() {
    MutexLock lock(m_recorded->mutex);
    return m_recorded->accepted;
  }
  std::size_t HttpRequests() {
    MutexLock lock(m_recorded->mutex);
    return m_recorded->http.size();
  }
  // A peer that connected from the address and was taken by the listener
  // (so that the order of the accepts is the order of the connects).
  std::unique_ptr<LoopbackPeer> Connect(int port, const std::string& from) {
    const std::size_t before = Accepted();
    auto peer = std::make_unique<LoopbackPeer>(port, from);
    EXPECT_TRUE(peer->Connected());
    EXPECT_TRUE(WaitUntil([&] { return Accepted() == before + 1; }));
    return peer;
  }
  // The peer, still waiting, sends what the port expects and is served: the
  // direct port answers a connectivity test, the HTTP port hands on a file request.
  bool Served(LoopbackPeer& peer, bool http) {
    if (!http) {
      std::string answer;
      return peer.Send(std::string(1, '\0')) && peer.ReadToEnd(answer) && answer == "\x03";
    }
    const std::size_t before = HttpRequests();
    return peer.Send(FileRequestHead()) && WaitUntil([&] { return HttpRequests() == before + 1; });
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

    // The log holds the earlier cases' lines too, and the system may hand out one of their ports again:
    // only the lines this case adds count.
    const std::string refusal = "Couldn't create " + std::string(c.takeDirect ? "direct" : "HTTP") +
                                " listening socket on port " +
                                std::to_string(c.takeDirect ? wanted.direct : wanted.http);
    const int refusalsBefore = m_log.Count(refusal);
    const int fixedBefore = m_log.Count("the ports are fixed");
    Make({});
    PeerListeners::Ports bound;
    ASSERT_EQ(m_listeners->Open(wanted, c.fixed, bound), c.opens);
    if (!c.opens) {
      EXPECT_EQ(m_log.Count(refusal) - refusalsBefore, 1);
      EXPECT_GE(m_log.Count("the ports are fixed") - fixedBefore, 1);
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
    ASSERT_TRUE(browser.Send(FileRequestHead()));
    EXPECT_TRUE(ClosedSilently(browser));
    EXPECT_EQ(HttpRequests(), 1u);
    m_listeners.reset();
    m_recorded = std::make_shared<Recorded>();
    // Closed: nothing listens on them any more.
    EXPECT_FALSE(LoopbackPeer(bound.direct).Connected());
    EXPECT_FALSE(LoopbackPeer(bound.http).Connected());
  }
}

TEST_F(PeerListenersTest, AnswersTheTestAndHandsOnTheOtherOpeningsAndRequestsWithWhatFollowsThem) {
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

  // A request head, in single bytes and with more after its blank line, is handed on with its query.
  // Its last byte comes with what follows: once handed on, the socket may be closed before another send.
  LoopbackPeer browser(m_ports.http, "127.0.0.7");
  const std::string head = FileRequestHead("abc", "def");
  for (std::size_t i = 0; i + 1 < head.size(); ++i) ASSERT_TRUE(browser.Send(std::string(1, head[i])));
  ASSERT_TRUE(browser.Send(head.substr(head.size() - 1) + "more"));
  ASSERT_TRUE(WaitUntil([&] { return HttpRequests() == 1; }));
  {
    MutexLock lock(m_recorded->mutex);
    EXPECT_EQ(m_recorded->http[0].first, "127.0.0.7");
    EXPECT_EQ(m_recorded->http[0].second.data, "abc");
    EXPECT_EQ(m_recorded->http[0].second.vector, "def");
  }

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

TEST_F(PeerListenersTest, ClosesWhatItCannotReadAndWhatStopsHalfWayOnEitherPort) {
  struct Case {
    const char* name;
    bool http;
    std::string bytes;
    const char* logged;
    bool stalls;  // only the deadline ends it
  };
  const Case cases[] = {
      {"unknown first byte", false, "\x07", "unsupported first byte", false},
      {"id of no bytes", false, LowConnectBytes(0, ""), "id length outside", false},
      {"id longer than 255 bytes", false, LowConnectBytes(256, std::string(256, 'x')), "id length outside", false},
      {"id length of 2 GiB", false, LowConnectBytes(0x7fffffff, "x"), "id length outside", false},
      {"negative id length", false, LowConnectBytes(0xffffffff, "x"), "id length outside", false},
      {"nothing at all", false, "", "sent no complete opening", true},
      {"half an id length", false, std::string("\x01\x05\x00", 3), "sent no complete opening", true},
      {"half an id", false, LowConnectBytes(5, "bo"), "sent no complete opening", true},
      {"over-long head", true, "GET /699?de=00&iv=11 HTTP/1.1\r\nX-Pad: " + std::string(4096, 'a') + "\r\n\r\n",
       "longer than 2048 bytes", false},
      {"no file request", true, "GET /index.html HTTP/1.1\r\n\r\n", "is no file request", false},
      {"no vector", true, "GET /699?de=00 HTTP/1.1\r\n\r\n", "is no file request", false},
      {"no request at all", true, "", "did not come whole in time", true},
      {"half a head", true, "GET /699?de=00&iv=11 HTTP/1.1\r\n", "did not come whole in time", true},
  };
  // A peer that stalls meets a short deadline; the others a long one, so that they are refused for their bytes.
  // Each is counted in a line of its own: no time need pass between the lines.
  for (const bool stalls : {false, true}) {
    PeerListeners::Limits limits;
    limits.logInterval = std::chrono::milliseconds(0);
    limits.openingDeadline = stalls ? std::chrono::milliseconds(200) : std::chrono::minutes(10);
    limits.requestDeadline = limits.openingDeadline;
    limits.maxRequestBytes = 2048;
    Open(limits);
    for (const Case& c : cases) {
      if (c.stalls != stalls) continue;
      SCOPED_TRACE(c.name);
      const int before = m_log.Count(c.logged);
      LoopbackPeer peer(c.http ? m_ports.http : m_ports.direct);
      ASSERT_TRUE(peer.Send(c.bytes));
      EXPECT_TRUE(ClosedSilently(peer));
      EXPECT_TRUE(WaitUntil([&] { return m_log.Count(c.logged) == before + 1; }));
    }
    if (stalls) continue;
    // A peer that closes before its opening or its head is complete is let go too.
    for (const bool http : {false, true}) {
      LoopbackPeer quitter(http ? m_ports.http : m_ports.direct);
      ASSERT_TRUE(quitter.Send(http ? "GET /699" : "\x01"));
      quitter.Close();
    }
    EXPECT_TRUE(m_log.WaitFor("closed the connection before their opening was complete", std::chrono::seconds(60)));
    EXPECT_TRUE(m_log.WaitFor("on the HTTP port: 1 ended before their request", std::chrono::seconds(60)));
  }
  EXPECT_EQ(Openings(), 0u);
  EXPECT_EQ(HttpRequests(), 0u);
  EXPECT_EQ(Tests(), 0u);
}

TEST_F(PeerListenersTest, ANewConnectionTakesThePlaceOfTheOldestWhenTheCapsAreMet) {
  PeerListeners::Limits limits;
  limits.openingDeadline = std::chrono::minutes(10);  // only the caps and the openings let them go
  limits.strangers = {3, 2};
  limits.logInterval = std::chrono::milliseconds(0);  // a line for each
  Open(limits);
  // The third of one address takes the place of its first; a connection
  // from a fourth address finds the port full and takes the place of the
  // oldest of all.
  auto first = Connect(m_ports.direct, "127.0.0.1");
  auto second = Connect(m_ports.direct, "127.0.0.1");
  auto third = Connect(m_ports.direct, "127.0.0.1");
  EXPECT_TRUE(ClosedSilently(*first));
  auto other = Connect(m_ports.direct, "127.0.0.2");
  auto newest = Connect(m_ports.direct, "127.0.0.3");
  EXPECT_TRUE(ClosedSilently(*second));
  // Each time the port is full, the count says which connection gave way to which.
  EXPECT_EQ(m_log.Matching("too many connections wait on the direct port"),
            (std::vector<std::string>{"Listeners: too many connections wait on the direct port (2 in all): 1 closed "
                                      "for newer ones, the last from 127.0.0.1 for one from 127.0.0.1",
                                      "Listeners: too many connections wait on the direct port (3 in all): 1 closed "
                                      "for newer ones, the last from 127.0.0.1 for one from 127.0.0.3"}));
  // The ones still waiting are served.
  for (LoopbackPeer* peer : {third.get(), other.get(), newest.get()}) EXPECT_TRUE(Served(*peer, false));
}

// One address fills every place strangers have: a friend on line still
// finds room of its own, and a newcomer takes the oldest silent one's place.
TEST_F(PeerListenersTest, SilentConnectionsKeepNeitherAFriendNorANewcomerOffEitherPort) {
  PeerListeners::Limits limits;
  limits.openingDeadline = std::chrono::minutes(10);
  limits.requestDeadline = std::chrono::minutes(10);
  limits.strangers = {4, 4};
  limits.friends = {2, 2};
  Open(limits);
  for (const bool http : {false, true}) {
    SCOPED_TRACE(http ? "HTTP port" : "direct port");
    const int port = http ? m_ports.http : m_ports.direct;
    std::vector<std::unique_ptr<LoopbackPeer>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(Connect(port, "127.0.0.1"));
    auto friendly = Connect(port, kFriendAddress);
    EXPECT_TRUE(Served(*friendly, http));
    auto newcomer = Connect(port, "127.0.0.6");
    EXPECT_TRUE(ClosedSilently(*silent.front()));
    EXPECT_TRUE(Served(*newcomer, http));
    // The others silent so far waited all along.
    for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_TRUE(Served(*silent[i], http));
  }
  MutexLock lock(m_recorded->mutex);
  ASSERT_EQ(m_recorded->http.size(), 5u);
  EXPECT_EQ(m_recorded->http[0].first, kFriendAddress);
  EXPECT_EQ(m_recorded->http[1].first, "127.0.0.6");
}

// Anyone can connect to the transfer ports at will. Connections that end
// before their request or opening are counted, not logged one by one: a
// flood of them adds a line at once and at most one an interval (a minute),
// and the rest of the count comes when the ports close.
TEST_F(PeerListenersTest, AFloodOfConnectionsThatEndEarlyAddsABoundedNumberOfLines) {
  Open();
  struct Case {
    const char* port;
    bool http;
    std::string bytes;
    const char* counted;
  };
  const Case cases[] = {
      {"HTTP", true, "GET /699?de=", "ended before their request"},
      {"direct", false, "\x01\x03", "closed the connection before their opening was complete"},
  };
  constexpr int kFlood = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const int before = static_cast<int>(m_log.Lines().size());
    for (int i = 0; i < kFlood; ++i) {
      LoopbackPeer peer(c.http ? m_ports.http : m_ports.direct);
      ASSERT_TRUE(peer.Send(c.bytes));
      peer.ShutdownSend();
      // The listener read the end and closed the connection: it has been counted.
      ASSERT_TRUE(ClosedSilently(peer));
    }
    EXPECT_EQ(static_cast<int>(m_log.Lines().size()) - before, 1) << "the first count, at once";
  }
  const int before = static_cast<int>(m_log.Lines().size());
  m_listeners->Close();
  EXPECT_EQ(static_cast<int>(m_log.Lines().size()) - before, 2) << "the rest, a line for each port";
  for (const Case& c : cases) {
    EXPECT_EQ(m_log.Counted("connections closed unanswered on the " + std::string(c.port) + " port", c.counted),
              kFlood)
        << c.port;
  }
}

TEST_F(PeerListenersTest, CloseEndsTheOpeningsStillBeingRead) {
  PeerListeners::Limits limits;
  limits.openingDeadline = std::chrono::minutes(10);
  limits.requestDeadline = std::chrono::minutes(10);
  Open(limits);
  auto waiting = Connect(m_ports.direct, "127.0.0.1");
  ASSERT_TRUE(waiting->Send("\x01\x03"));
  auto reading = Connect(m_ports.http, "127.0.0.1");
  ASSERT_TRUE(reading->Send("GET /699?de="));
  m_listeners->Close();
  EXPECT_TRUE(ClosedSilently(*waiting));
  EXPECT_TRUE(ClosedSilently(*reading));
  EXPECT_FALSE(LoopbackPeer(m_ports.direct).Connected());
  EXPECT_FALSE(LoopbackPeer(m_ports.http).Connected());
  EXPECT_EQ(Openings(), 0u);
  EXPECT_EQ(HttpRequests(), 0u);
}

}  // namespace
