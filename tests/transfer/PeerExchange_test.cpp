// A downloading and an uploading client on loopback, through the transfer
// socket layer with the transfer certificate, in each of the three ways:
// whole files, a resume from an offset, every refusal, the end command, the
// connectivity test, and the refusal codes an older client is sent.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <set>

#include "tests/transfer/ExchangeFixture.h"
#include "tests/transfer/WireBytes.h"

using namespace transfertest;
using transferwire::Opening;
using transferwire::RelaySide;

namespace {

// The generator is seeded with a fixed number, so every run gets the same bytes; each character
// keeps the low 8 bits of one 32-bit draw. Patternless content makes a lost, repeated or shifted
// chunk show up when the received bytes are compared.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Each test runs one side of the connection in std::async and the other on the test's own thread,
// since the two block on each other. Both threads use the tables below without a lock, which holds
// only because these are const.
struct Session : LoopbackTest {
  // What a friend shares, and what this client wants of it: a whole file,
  // a resumed one, and one of each refusal.
  const Files files = {
      {"Music\\a.mp3", RandomBytes(300 * 1000 + 17, 1)},
      {"Docs\\b.txt", RandomBytes(5000, 2)},
      {"changed", RandomBytes(100, 3)},
      {"secret\\x", "x"},
  };
  // Name, size and starting offset. "secret\\x" is asked for with its true size, so its refusal
  // cannot come from the size, while "changed" has 100 bytes and is asked for as 99. Neither
  // "missing" nor "hashing" is in the files, yet they expect different codes.
  const std::vector<Want> wants = {
      {"Music\\a.mp3", 300 * 1000 + 17, 0},
      {"Docs\\b.txt", 5000, 1000},
      {"missing", 10, 0},
      {"secret\\x", 1, 0},
      {"changed", 99, 0},
      {"hashing", 5, 0},
  };
  // One reply for each want, in the same order: 0 accepts and a negative code refuses. A want
  // added above needs its reply here.
  const std::vector<std::int32_t> replies = {0, 0, -1, -2, -3, -4};

  void ExpectWantsServed(const DownloadSessionLog& downloaded, const UploadSessionLog& uploaded) {
    EXPECT_EQ(downloaded.ending.stage, "end") << downloaded.ending.result.Text();
    EXPECT_TRUE(downloaded.ending.result.ok()) << downloaded.ending.result.Text();
    EXPECT_EQ(downloaded.replies, replies);
    EXPECT_EQ(downloaded.received.at("Music\\a.mp3"), files.at("Music\\a.mp3"));
    // A resumed file yields only its tail: from offset 1000 of 5000 bytes, 4000 arrive.
    EXPECT_EQ(downloaded.received.at("Docs\\b.txt"), files.at("Docs\\b.txt").substr(1000));
    EXPECT_EQ(uploaded.ending.stage, "end") << uploaded.ending.result.Text();
    EXPECT_EQ(uploaded.lastCommand, transferwire::kEndSession);
    // An offset follows only an accepted request, so six wants leave two offsets, whereas the
    // requester's id comes with all six.
    EXPECT_EQ(uploaded.offsets, (std::vector<std::int64_t>{0, 1000}));
    EXPECT_EQ(uploaded.requesters, std::vector<std::string>(wants.size(), "downloader"));
  }
};

TEST_F(Session, DirectWayTheDownloaderConnectsAndIsTheTlsClient) {
  // The future of std::async waits in its destructor, so a failed ASSERT below still joins this
  // thread before the test returns and the captured fixture goes away.
  auto upload = std::async(std::launch::async, [&] {
    Accepted accepted = AcceptConnection(listener, *installation.server);
    UploadSessionLog log;
    EXPECT_EQ(accepted.opening.opening, Opening::NormalConnect);
    if (!accepted.tls) return log;
    log = ServeSession(*accepted.tls, files);
    accepted.tls->Close(In(1s));
    return log;
  });
  Connected connected = ConnectTo(listener.Port(), *installation.peer);
  ASSERT_TRUE(connected.tls) << connected.ending.stage << ": " << connected.ending.result.Text();
  const DownloadSessionLog downloaded = FetchSession(*connected.tls, wants);
  connected.tls->Close(In(1s));
  ExpectWantsServed(downloaded, upload.get());
}

TEST_F(Session, PassiveWayTheUploaderConnectsBackAndTheDownloaderStillAsks) {
  auto upload = std::async(std::launch::async, [&] {
    // The id passed here makes the connection open as LowConnect, and the accepting side reads it
    // back as peerId. Without an id, as in the direct way, the opening is NormalConnect. Who
    // connects does not change who serves: this side still runs ServeSession.
    Connected connected = ConnectTo(listener.Port(), *installation.peer, "uploader");
    UploadSessionLog log;
    if (!connected.tls) return log;
    log = ServeSession(*connected.tls, files);
    connected.tls->Close(In(1s));
    return log;
  });
  Accepted accepted = AcceptConnection(listener, *installation.server);
  ASSERT_TRUE(accepted.tls) << accepted.ending.stage << ": " << accepted.ending.result.Text();
  EXPECT_EQ(accepted.opening.opening, Opening::LowConnect);
  EXPECT_EQ(accepted.opening.peerId, "uploader");
  const DownloadSessionLog downloaded = FetchSession(*accepted.tls, wants);
  accepted.tls->Close(In(1s));
  ExpectWantsServed(downloaded, upload.get());
}

TEST_F(Session, RelayedWayBothConnectToTheRelayAndNameEachOtherInOppositeOrder) {
  // Declared before the future, so that on an early return the relay is destroyed only after the
  // uploading thread has ended.
  auto relay = std::make_unique<TestRelay>();
  auto upload = std::async(std::launch::async, [&] {
    Connected connected =
        ConnectToRelay(relay->Port(), *installation.relay, RelaySide::Uploader, "uploader", "downloader");
    UploadSessionLog log;
    if (!connected.tls) return log;
    log = ServeSession(*connected.tls, files);
    connected.tls->Close(In(1s));
    return log;
  });
  Connected connected =
      ConnectToRelay(relay->Port(), *installation.relay, RelaySide::Downloader, "downloader", "uploader");
  ASSERT_TRUE(connected.tls) << connected.ending.stage << ": " << connected.ending.result.Text();
  const DownloadSessionLog downloaded = FetchSession(*connected.tls, wants);
  connected.tls->Close(In(1s));
  ExpectWantsServed(downloaded, upload.get());
  const std::vector<std::string> prefixes = relay->Prefixes();
  // The two sides connect at the same time and may reach the relay in either order, hence the
  // comparison as sets.
  EXPECT_EQ(std::set<std::string>(prefixes.begin(), prefixes.end()),
            (std::set<std::string>{"16 downloader>uploader", "32 uploader>downloader"}));
  relay.reset();
}

TEST_F(Session, TheConnectivityTestIsAnsweredWith3AndClosed) {
  auto accepting = std::async(std::launch::async, [&] { return AcceptConnection(listener, *installation.server); });
  platform::TcpSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
  // The length is given explicitly because the one byte sent is itself zero.
  ASSERT_TRUE(socket.WriteAll("\0", 1, platform::Deadline::Fixed(In(10s))).ok());
  char answer = 0;
  ASSERT_TRUE(socket.ReadExactly(&answer, 1, platform::Deadline::Fixed(In(10s))).ok());
  EXPECT_EQ(answer, 3);
  // Closed is required here; a connection left open and silent would run into the deadline and
  // fail the check.
  EXPECT_EQ(socket.ReadSome(&answer, 1, platform::Deadline::Fixed(In(10s))).status, platform::SocketStatus::Closed);
  const Accepted accepted = accepting.get();
  EXPECT_EQ(accepted.opening.opening, Opening::ConnectivityTest);
  EXPECT_FALSE(accepted.tls);
}

TEST_F(Session, EndOrAnyOtherCommandFirstEndsTheSessionWithoutError) {
  for (const std::int32_t command : {transferwire::kEndSession, 7, -1}) {
    SCOPED_TRACE(command);
    auto upload = std::async(std::launch::async, [&] {
      Accepted accepted = AcceptConnection(listener, *installation.server);
      UploadSessionLog log;
      if (!accepted.tls) return log;
      log = ServeSession(*accepted.tls, files);
      accepted.tls->Close(In(1s));
      return log;
    });
    Connected connected = ConnectTo(listener.Port(), *installation.peer);
    ASSERT_TRUE(connected.tls);
    const std::string bytes = wirebytes::I32(command);
    ASSERT_TRUE(connected.tls->WriteAll(bytes.data(), bytes.size(), platform::Deadline::Fixed(In(10s))).ok());
    // The result is awaited while the client's connection is still open, so the session must have
    // ended because of the command and not because the peer closed.
    const UploadSessionLog uploaded = upload.get();
    EXPECT_EQ(uploaded.ending.stage, "end");
    EXPECT_TRUE(uploaded.ending.result.ok());
    EXPECT_EQ(uploaded.lastCommand, command);
    EXPECT_TRUE(uploaded.requesters.empty());
    connected.tls->Close(In(1s));
  }
}

TEST_F(Session, AClientOlderThan085HearsMinusOneForEveryRefusal) {
  // "missing" is left out because its reply is -1 whatever the version.
  const std::vector<Want> refused = {{"secret\\x", 1, 0}, {"changed", 99, 0}, {"hashing", 5, 0}};
  struct Row {
    const char* version;
    std::vector<std::int32_t> replies;
  } rows[] = {
      {"0.84", {-1, -1, -1}},
      {"0.85", {-2, -3, -4}},
      {"", {-2, -3, -4}},
  };
  // The rows sit on both sides of the boundary: 0.84 hears -1 three times, 0.85 already gets the
  // separate codes, and an empty version is answered like a current one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    auto upload = std::async(std::launch::async, [&] {
      Accepted accepted = AcceptConnection(listener, *installation.server);
      if (!accepted.tls) return;
      ServeSession(*accepted.tls, files, row.version);
      accepted.tls->Close(In(1s));
    });
    Connected connected = ConnectTo(listener.Port(), *installation.peer);
    ASSERT_TRUE(connected.tls);
    EXPECT_EQ(FetchSession(*connected.tls, refused).replies, row.replies);
    connected.tls->Close(In(1s));
    // Joining here keeps two rows from accepting on the shared listener at once, and keeps the row
    // alive while the thread reads its version.
    upload.get();
  }
}

}  // namespace
