// Hostile peers against both sides of the exchange, through the real
// socket layer on loopback: each is refused at the step it attacks, within
// that step's limit (a second or two here, where a peer left alone could
// hold a thread for ever), and leaves no descriptor open. A stop from
// another thread ends a side blocked on a silent peer at once.
#include <gtest/gtest.h>

#include <future>

#include "tests/support/WaitUntil.h"
#include "tests/transfer/ExchangeFixture.h"
#include "tests/transfer/WireBytes.h"

using namespace transfertest;
using namespace wirebytes;
using Fault = TransferWireReader::Fault;

namespace {

// Nothing under test may take longer than its limits allow: the opening's
// 2 s at most, with room for a slow machine.
constexpr double kWithinLimits = 6.0;
const std::int64_t kTwoTo31 = std::int64_t{1} << 31;
const std::string kFile(200 * 1000, 'f');

// What the hostile peer does after its bytes.
enum class Then { StaySilent, Close, Trickle };

struct Expected {
  std::string stage;
  TlsStatus status;
  Fault fault;
};

void ExpectEnding(const Ending& ending, const Expected& expected) {
  EXPECT_EQ(ending.stage, expected.stage) << ending.result.Text();
  EXPECT_EQ(ending.result.io.status, expected.status) << ending.result.Text();
  EXPECT_EQ(ending.result.fault, expected.fault) << ending.result.Text();
  EXPECT_FALSE(ending.result.local);
  EXPECT_LT(ending.seconds, kWithinLimits);
}

void CloseInOrder(platform::TcpSocket& socket) { socket.Close(); }
void CloseInOrder(TlsSocket& socket) { socket.Close(In(1s)); }

// Sends bytes as the hostile peer wants them, then holds the connection
// (silent or trickling) until `victimDone`, or closes it.
template <class Stream>
void Misbehave(Stream& stream, const std::string& bytes, Then then, const std::atomic<bool>& victimDone) {
  if (then == Then::Trickle) {
    for (std::size_t i = 0; i < bytes.size() && !victimDone; ++i) {
      if (!stream.WriteAll(bytes.data() + i, 1, platform::Deadline::Fixed(In(1s))).ok()) break;
      std::this_thread::sleep_for(50ms);
    }
  } else if (!bytes.empty()) {
    stream.WriteAll(bytes.data(), bytes.size(),
                    platform::Deadline::Fixed(In(3s)));  // a victim that stops reading ends this
  }
  if (then == Then::Close) {
    CloseInOrder(stream);
  } else {
    WaitUntil([&] { return victimDone.load(); });
  }
}

using Hostile = LoopbackTest;

// The accepting side of a connection, an uploader's direct port or a
// passive downloader's, against what a peer sends before the exchange.
TEST_F(Hostile, TheAcceptingSideRefusesABadOpeningOrHandshake) {
  struct Row {
    const char* what;
    std::string plain;
    Then then;
    Expected expected;
  } rows[] = {
      {"bad first byte", Byte(5), Then::StaySilent, {"opening", TlsStatus::Ok, Fault::UnknownOpening}},
      {"LOW_CONNECT id length 0", Byte(1) + I32(0), Then::StaySilent, {"opening", TlsStatus::Ok, Fault::UserIdLength}},
      {"LOW_CONNECT id length 256",
       Byte(1) + I32(256),
       Then::StaySilent,
       {"opening", TlsStatus::Ok, Fault::UserIdLength}},
      {"LOW_CONNECT id length 2^31",
       Byte(1) + I32(kTwoTo31),
       Then::StaySilent,
       {"opening", TlsStatus::Ok, Fault::UserIdLength}},
      {"stops in the middle of a LOW_CONNECT id",
       Byte(1) + I32(8) + "upl",
       Then::StaySilent,
       {"opening", TlsStatus::TimedOut, Fault::None}},
      {"closes before the first byte", "", Then::Close, {"opening", TlsStatus::Closed, Fault::None}},
      {"never completes the TLS handshake", Byte(2), Then::StaySilent, {"handshake", TlsStatus::TimedOut, Fault::None}},
      {"a passive connect-back that never completes the TLS handshake",
       Byte(1) + I32(8) + "uploader",
       Then::StaySilent,
       {"handshake", TlsStatus::TimedOut, Fault::None}},
      {"trickles its TLS handshake",
       Byte(2) + "\x16\x03\x01\x01\x00" + std::string(256, 'x'),
       Then::Trickle,
       {"handshake", TlsStatus::TimedOut, Fault::None}},
      {"speaks no TLS",
       Byte(2) + "GET / HTTP/1.0\r\n\r\n",
       Then::StaySilent,
       {"handshake", TlsStatus::TlsError, Fault::None}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<bool> done{false};
    auto victim = std::async(std::launch::async, [&] {
      Accepted accepted = AcceptConnection(listener, *installation.server, ShortLimits());
      done = true;
      return accepted;
    });
    {
      platform::TcpSocket peer;
      ASSERT_TRUE(peer.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
      Misbehave(peer, row.plain, row.then, done);
    }
    const Accepted accepted = victim.get();
    ExpectEnding(accepted.ending, row.expected);
    EXPECT_FALSE(accepted.tls);
  }
}

// The uploading side's exchange against a downloader that sends what the
// wire refuses, or stops.
TEST_F(Hostile, TheUploadingSideRefusesABadRequestOrOffset) {
  const std::string request = Request("downloader", "Music\\a.mp3", static_cast<std::int64_t>(kFile.size()));
  struct Row {
    const char* what;
    std::string inside;
    Then then;
    Expected expected;
  } rows[] = {
      {"id length 0", Request(0, "", 1, "a", 1), Then::StaySilent, {"command", TlsStatus::Ok, Fault::UserIdLength}},
      {"id length 256",
       Request(256, std::string(256, 'u'), 1, "a", 1),
       Then::StaySilent,
       {"command", TlsStatus::Ok, Fault::UserIdLength}},
      {"id length 2^31",
       I32(239) + I32(kTwoTo31) + "uuuu",
       Then::StaySilent,
       {"command", TlsStatus::Ok, Fault::UserIdLength}},
      {"a name of 1 MiB",
       Request(10, "downloader", 1 << 20, std::string(1 << 20, 'n'), 1),
       Then::StaySilent,
       {"command", TlsStatus::Ok, Fault::NameLength}},
      // A whole request whose size no file has: answered (-3), then the next command is waited for.
      {"negative size",
       Request("downloader", "Music\\a.mp3", -5),
       Then::StaySilent,
       {"command", TlsStatus::TimedOut, Fault::None}},
      {"offset past the end",
       request + I64(static_cast<std::int64_t>(kFile.size()) + 1),
       Then::StaySilent,
       {"offset", TlsStatus::Ok, Fault::OffsetOutOfRange}},
      {"negative offset", request + I64(-1), Then::StaySilent, {"offset", TlsStatus::Ok, Fault::OffsetOutOfRange}},
      {"stops in the middle of a request",
       request.substr(0, 10),
       Then::StaySilent,
       {"command", TlsStatus::TimedOut, Fault::None}},
      {"trickles a request", request, Then::Trickle, {"command", TlsStatus::TimedOut, Fault::None}},
      {"closes in the middle of a request",
       request.substr(0, 10),
       Then::Close,
       {"command", TlsStatus::Closed, Fault::None}},
      {"stops before its offset", request, Then::StaySilent, {"offset", TlsStatus::TimedOut, Fault::None}},
  };
  const Files files = {{"Music\\a.mp3", kFile}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<bool> done{false};
    auto victim = std::async(std::launch::async, [&] {
      Accepted accepted = AcceptConnection(listener, *installation.server, ShortLimits());
      UploadSessionLog log;
      if (accepted.tls) log = ServeSession(*accepted.tls, files, "", ShortLimits());
      done = true;
      return log;
    });
    {
      Connected peer = ConnectTo(listener.Port(), *installation.peer);
      ASSERT_TRUE(peer.tls);
      Misbehave(*peer.tls, row.inside, row.then, done);
    }
    ExpectEnding(victim.get().ending, row.expected);
  }
}

// The downloading side's exchange against an uploader that stops, closes
// or speaks no TLS; a direct download connects to it. The uploader reads
// what it is sent, as a real one would, before it misbehaves.
TEST_F(Hostile, TheDownloadingSideEndsOnABrokenReplyOrData) {
  const std::int64_t size = static_cast<std::int64_t>(kFile.size());
  const std::size_t requestBytes = Request("downloader", "Music\\a.mp3", size).size();
  const std::string half = kFile.substr(0, kFile.size() / 2);
  struct Row {
    const char* what;
    bool handshake;
    std::string reply;  // inside TLS after the request, or in the clear without a handshake
    std::string data;   // after the offset
    Then then;
    Expected expected;
  } rows[] = {
      {"never completes the TLS handshake",
       false,
       "",
       "",
       Then::StaySilent,
       {"handshake", TlsStatus::TimedOut, Fault::None}},
      {"answers with no TLS",
       false,
       "HTTP/1.0 400 Bad Request\r\n\r\n",
       "",
       Then::StaySilent,
       {"handshake", TlsStatus::TlsError, Fault::None}},
      {"stops in the middle of its reply",
       true,
       I32(0).substr(0, 2),
       "",
       Then::StaySilent,
       {"request", TlsStatus::TimedOut, Fault::None}},
      {"closes in the middle of its reply",
       true,
       I32(0).substr(0, 2),
       "",
       Then::Close,
       {"request", TlsStatus::Closed, Fault::None}},
      {"stops sending in the middle of the data",
       true,
       I32(0),
       half,
       Then::StaySilent,
       {"data", TlsStatus::TimedOut, Fault::None}},
      {"closes in the middle of the data", true, I32(0), half, Then::Close, {"data", TlsStatus::Closed, Fault::None}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<bool> done{false};
    auto victim = std::async(std::launch::async, [&] {
      Connected connected = ConnectTo(listener.Port(), *installation.peer, "", ShortLimits());
      DownloadSessionLog log;
      log.ending = connected.ending;
      if (connected.tls) log = FetchSession(*connected.tls, {{"Music\\a.mp3", size, 0}}, "downloader", ShortLimits());
      done = true;
      return log;
    });
    {
      platform::AcceptResult incoming = listener.Accept(In(10s));
      ASSERT_TRUE(incoming.result.ok());
      char opening;
      ASSERT_TRUE(incoming.socket.ReadExactly(&opening, 1, platform::Deadline::Fixed(In(10s))).ok());
      if (row.handshake) {
        TlsSocket tls(std::move(incoming.socket));
        ASSERT_TRUE(tls.Handshake(*installation.server, In(10s)).ok());
        std::string request(requestBytes, '\0');
        ASSERT_TRUE(tls.ReadExactly(request.data(), request.size(), platform::Deadline::Fixed(In(10s))).ok());
        std::string sent = row.reply;
        if (!row.data.empty()) {
          ASSERT_TRUE(tls.WriteAll(row.reply.data(), row.reply.size(), platform::Deadline::Fixed(In(10s))).ok());
          char offset[8];
          ASSERT_TRUE(tls.ReadExactly(offset, sizeof offset, platform::Deadline::Fixed(In(10s))).ok());
          sent = row.data;
        }
        Misbehave(tls, sent, row.then, done);
      } else {
        Misbehave(incoming.socket, row.reply, row.then, done);
      }
    }
    ExpectEnding(victim.get().ending, row.expected);
  }
}

// What the downloading side is asked to send but the wire forbids is never
// sent: the uploader sees only the end command.
TEST_F(Hostile, TheDownloadingSideSendsNoRequestOrOffsetOutsideTheWiresBounds) {
  auto upload = std::async(std::launch::async, [&] {
    Accepted accepted = AcceptConnection(listener, *installation.server);
    UploadSessionLog log;
    if (accepted.tls) log = ServeSession(*accepted.tls, {{"a", "abc"}});
    if (accepted.tls) accepted.tls->Close(In(1s));
    return log;
  });
  Connected connected = ConnectTo(listener.Port(), *installation.peer);
  ASSERT_TRUE(connected.tls);
  DownloadExchange exchange(*connected.tls, ShortLimits());
  std::int32_t reply = 99;
  struct Row {
    const char* what;
    transferwire::FileRequest request;
    Fault fault;
  } rows[] = {
      {"negative size", {"downloader", "a", -1}, Fault::NegativeSize},
      {"empty id", {"", "a", 3}, Fault::UserIdLength},
      {"id of 256 bytes", {std::string(256, 'u'), "a", 3}, Fault::UserIdLength},
      {"name of 1 MiB", {"downloader", std::string(1 << 20, 'n'), 3}, Fault::NameLength},
  };
  for (const Row& row : rows) {
    const ExchangeResult refused = exchange.RequestFile(row.request, reply);
    EXPECT_EQ(refused.fault, row.fault) << row.what;
    EXPECT_TRUE(refused.local) << row.what;
  }
  EXPECT_EQ(reply, 99);
  // No offset before an acceptance, none past the file, none below 0.
  EXPECT_EQ(exchange.SendOffset(0).fault, Fault::OffsetOutOfRange);
  ASSERT_TRUE(exchange.RequestFile({"downloader", "a", 3}, reply).ok());
  EXPECT_EQ(reply, 0);
  EXPECT_EQ(exchange.SendOffset(4).fault, Fault::OffsetOutOfRange);
  EXPECT_EQ(exchange.SendOffset(-1).fault, Fault::OffsetOutOfRange);
  ASSERT_TRUE(exchange.SendOffset(3).ok());
  ASSERT_TRUE(exchange.SendEnd().ok());
  connected.tls->Close(In(1s));
  const UploadSessionLog uploaded = upload.get();
  EXPECT_EQ(uploaded.ending.stage, "end") << uploaded.ending.result.Text();
  EXPECT_EQ(uploaded.requesters, std::vector<std::string>{"downloader"});
  EXPECT_EQ(uploaded.offsets, std::vector<std::int64_t>{3});
}

// A side blocked on a silent peer, with limits far beyond the test's
// patience, ends at once when its thread is told to stop.
TEST_F(Hostile, AStopEndsASideBlockedOnASilentPeerAtOnce) {
  const ExchangeLimits patient;  // the product's: 20 s waits, a minute for a frame
  for (const bool uploading : {true, false}) {
    SCOPED_TRACE(uploading ? "uploading side" : "downloading side");
    std::promise<platform::SocketStopper> stopper;
    std::atomic<bool> done{false};
    auto victim = std::async(std::launch::async, [&] {
      Accepted accepted = AcceptConnection(listener, *installation.server, patient);
      Ending ending = accepted.ending;
      if (accepted.tls) {
        stopper.set_value(accepted.tls->Tcp().Stopper());
        ending = uploading ? ServeSession(*accepted.tls, {}, "", patient).ending
                           : FetchSession(*accepted.tls, {{"a", 10, 0}}, "downloader", patient).ending;
      }
      done = true;
      return ending;
    });
    Connected peer = ConnectTo(listener.Port(), *installation.peer, uploading ? "" : "uploader", patient);
    ASSERT_TRUE(peer.tls);
    auto handle = stopper.get_future();
    ASSERT_EQ(handle.wait_for(10s), std::future_status::ready);
    const auto start = Clock::now();
    handle.get().Stop();
    const Ending ending = victim.get();
    EXPECT_LT(SecondsSince(start), kWithinLimits);
    EXPECT_EQ(ending.result.io.status, TlsStatus::Stopped) << ending.result.Text();
    EXPECT_EQ(ending.stage, uploading ? "command" : "request");
  }
}

}  // namespace
