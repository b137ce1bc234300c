// Hostile peers against the upload thread and the download thread: each
// frame a peer may bend, each silence it may keep. Every thread ends at the
// step that was refused, within that step's limit, logs why, and leaves no
// thread, descriptor or bandwidth key behind; a stop ends a thread that
// waits for a silent peer at once.
#include <gtest/gtest.h>

#include "tests/transfer/TransferThreadFixture.h"

namespace transfertest {
namespace {

std::string Int32(std::int32_t v) { return transferwire::EncodeInt32(v); }
std::string Int64(std::int64_t v) { return transferwire::EncodeOffset(v); }
std::string RequestFrame(const std::string& id, const std::string& name, std::int64_t size) {
  return Int32(transferwire::kRequestFile) + Int32(static_cast<std::int32_t>(id.size())) + id +
         Int32(static_cast<std::int32_t>(name.size())) + name + Int64(size);
}

struct HostileTest : TransferThreadTest {
  void SetUp() override {
    TransferThreadTest::SetUp();
    limits = ShortLimits();
  }
  // Generous beside the short limits: a refusal within it came from the
  // step's own limit or earlier, never from the product's 20 s or 60 s.
  static constexpr double kWithin = 6.0;
};

// The downloading side misbehaves against a direct upload thread.
TEST_F(HostileTest, TheUploadThreadRefusesEachBentFrameWithinItsLimit) {
  uploader.Share("ten.bin", "0123456789");
  struct Case {
    const char* what;
    bool handshake;      // the peer completes TLS
    std::string bytes;   // what it sends then (before TLS when it does not)
    int result;          // the thread's: 1 ended in order
    const char* logged;  // a part of the line that says why
  };
  const Case cases[] = {
      {"a command that is no request", true, Int32(7), 1, "Thread finished"},
      {"id length 0", true, Int32(239) + Int32(0), 0, "a user id length outside 1..255"},
      {"id length 256", true, Int32(239) + Int32(256) + std::string(256, 'u'), 0, "a user id length outside"},
      {"id length 2^31-1", true, Int32(239) + Int32(0x7fffffff), 0, "a user id length outside"},
      {"id length -2^31", true, Int32(239) + Int32(INT32_MIN), 0, "a user id length outside"},
      {"a name of 1 MiB", true, Int32(239) + Int32(1) + "d" + Int32(1 << 20) + std::string(4096, 'n'), 0,
       "a name length outside"},
      // No file has a negative size: answered as a size that differs, and the session goes on to its end.
      {"a negative size", true, RequestFrame("d", "ten.bin", -5) + Int32(254), 1, "because of file size mismatch"},
      {"an offset past the end", true, RequestFrame("d", "ten.bin", 10) + Int64(11), 0, "an offset outside the file"},
      {"a negative offset", true, RequestFrame("d", "ten.bin", 10) + Int64(-1), 0, "an offset outside the file"},
      {"stops mid-request", true, Int32(239) + Int32(5) + "ab", 0, "timed out"},
      {"stops before the offset", true, RequestFrame("d", "ten.bin", 10) + "\x01\x02", 0, "timed out"},
      {"never completes the handshake", false, "", 0, "in the TLS handshake: timed out"},
      {"speaks no TLS", false, "GET / HTTP/1.0\r\n\r\n", 0, "in the TLS handshake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = log.Count(c.logged);
    platform::TcpSocket connecting;
    ASSERT_TRUE(connecting.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
    platform::AcceptResult incoming = listener.Accept(In(10s));
    ASSERT_TRUE(incoming.result.ok());
    const auto start = Clock::now();
    auto up = TransferThread::StartUpload(SetupOf(uploader), "", TransferWay::kDirect,
                                          {"", 0, std::move(incoming.socket)});
    ASSERT_TRUE(up);
    std::unique_ptr<TlsSocket> tls;
    if (c.handshake) {
      tls = std::make_unique<TlsSocket>(std::move(connecting));
      ASSERT_TRUE(tls->Handshake(*installation.peer, In(10s)).ok());
      EXPECT_TRUE(tls->WriteAll(c.bytes.data(), c.bytes.size(), platform::Deadline::Fixed(In(10s))).ok());
    } else if (!c.bytes.empty()) {
      EXPECT_TRUE(connecting.WriteAll(c.bytes.data(), c.bytes.size(), platform::Deadline::Fixed(In(10s))).ok());
    }
    EXPECT_TRUE(up->WaitFor(20s));
    EXPECT_LT(SecondsSince(start), kWithin);
    EXPECT_EQ(up->Result(), c.result);
    EXPECT_GT(log.Count(c.logged), before);
    if (tls) tls->Reset();
    connecting.Reset();
  }
  EXPECT_EQ(log.Count("Completed transfer"), 0);
}

// The uploading side misbehaves against a direct download thread, after
// reading its request.
TEST_F(HostileTest, TheDownloadThreadEndsOnEachBentAnswerWithinItsLimit) {
  const std::string content = Pattern(200000, 7);
  struct Case {
    const char* what;
    bool handshake;
    std::string answer;  // after the request (and, with accepted, the offset)
    bool readOffset;     // the answer accepts: the offset is read before the data part
    bool close;          // the connection ends after the answer; else silence
    std::int64_t kept;   // what the partial file holds after it
    const char* logged;
  };
  const std::string half = content.substr(0, 100000);
  const Case cases[] = {
      {"never answers", true, "", false, false, 0, "timed out"},
      {"stops mid-reply", true, "\x00\x00", false, false, 0, "timed out"},
      {"closes mid-reply", true, "\x00\x00", false, true, 0, "closed by the other side"},
      {"stops mid-data", true, Int32(0) + half, true, false, 100000, "timed out"},
      {"closes mid-data", true, Int32(0) + half, true, true, 100000, "closed by the other side"},
      {"never completes the handshake", false, "", false, false, 0, "in the TLS handshake: timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(downloader.Downloaded("uploader", ""));
    Queue("f.bin", content);
    const int before = log.Count(c.logged);
    const auto start = Clock::now();
    auto down = TransferThread::StartDownload(SetupOf(downloader), {"uploader", kTransferKindFile},
                                              TransferWay::kDirect, {"127.0.0.1", listener.Port(), {}});
    ASSERT_TRUE(down);
    platform::AcceptResult incoming = listener.Accept(In(10s));
    ASSERT_TRUE(incoming.result.ok());
    std::unique_ptr<TlsSocket> tls;
    if (c.handshake) {
      ASSERT_TRUE(ReadOpening(incoming.socket, In(10s)).ok());
      tls = std::make_unique<TlsSocket>(std::move(incoming.socket));
      ASSERT_TRUE(tls->Handshake(*installation.server, In(10s)).ok());
      UploadExchange exchange(*tls, {});
      UploadExchange::Command command;
      ASSERT_TRUE(exchange.NextCommand(command).ok());
      EXPECT_EQ(command.request.name, "f.bin");
      if (c.readOffset) {
        ASSERT_TRUE(exchange.SendReply(0, "").ok());
        std::int64_t offset = -1;
        ASSERT_TRUE(exchange.ReceiveOffset(static_cast<std::int64_t>(content.size()), offset).ok());
        EXPECT_TRUE(tls->WriteAll(c.answer.data() + 4, c.answer.size() - 4, platform::Deadline::Fixed(In(10s))).ok());
      } else {
        EXPECT_TRUE(tls->WriteAll(c.answer.data(), c.answer.size(), platform::Deadline::Fixed(In(10s))).ok());
      }
      if (c.close) tls->Close(In(1s));
    }
    EXPECT_TRUE(down->WaitFor(20s));
    EXPECT_LT(SecondsSince(start), kWithin);
    EXPECT_EQ(down->Result(), 0);
    EXPECT_GT(log.Count(c.logged), before);
    EXPECT_EQ(StatusOf(downloader, false, "uploader", "f.bin"), kTransferNetworkError);
    const auto entry = downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, "f.bin");
    ASSERT_TRUE(entry) << "a broken connection keeps the file queued";
    EXPECT_EQ(entry->active, 1);
    EXPECT_EQ(entry->in_progress, 0);
    EXPECT_EQ(entry->received, c.kept);
    if (c.kept > 0) {
      EXPECT_TRUE(ReadFileBytes(downloader.Downloaded("uploader", "f.bin.!qv")) == half) << "the data that came";
    }
    ASSERT_TRUE(downloader.manager.RemoveQueueEntryByName({"uploader", kTransferKindFile}, "f.bin"));
    if (tls) tls->Reset();
    incoming.socket.Reset();
  }
}

// With the product's long limits, a stop ends a thread that waits for a
// silent peer at once: as the client's shutdown, not as the peer's failure.
TEST_F(HostileTest, AStopEndsAThreadWaitingForASilentPeerAtOnce) {
  limits = ExchangeLimits{};
  uploader.Share("f.bin", "data");
  Queue("f.bin", "data");
  std::shared_ptr<TransferThread> down;
  TlsSocket tls = StartServedDownload(down);
  ASSERT_TRUE(down);
  UploadExchange exchange(tls, {});
  UploadExchange::Command command;
  ASSERT_TRUE(exchange.NextCommand(command).ok());  // and never answers

  platform::TcpSocket connecting;
  ASSERT_TRUE(connecting.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
  platform::AcceptResult other = listener.Accept(In(10s));
  ASSERT_TRUE(other.result.ok());
  auto up = TransferThread::StartUpload(SetupOf(uploader), "", TransferWay::kDirect, {"", 0, std::move(other.socket)});
  ASSERT_TRUE(up);  // waits for a handshake that never comes

  const auto start = Clock::now();
  ThreadRegistry::Instance().StopThreadsMatching("^transfer-");
  EXPECT_TRUE(down->WaitFor(10s));
  EXPECT_TRUE(up->WaitFor(10s));
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(log.Count("B.C.T: Finished due to shutdown event while transferring file f.bin from uploader"), 1);
  const auto entry = downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, "f.bin");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->active, 1);
  EXPECT_EQ(StatusOf(downloader, false, "uploader", "f.bin"), kTransferQueued) << "a shutdown sets no failure";
  tls.Reset();
  connecting.Reset();
}

}  // namespace
}  // namespace transfertest
