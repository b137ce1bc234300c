// Files over the HTTP transfer port, served by their upload thread to a
// plain HTTP client on loopback once the request has been read and
// admitted as the client's listeners do it: the whole file and a thumbnail
// with the one fixed reply, and silence with a closed connection for a file
// not shared with the asker, a size that differs, a forged, truncated or
// replayed request and a stranger's; a friend who stops reading and a
// posted remove end the upload. No thread, key or descriptor is left behind.
#include "transfer/HttpUploadThread.h"

#include <gtest/gtest.h>

#include "base/Text.h"
#include "tests/support/HttpTestClient.h"
#include "tests/transfer/TransferThreadFixture.h"
#include "transfer/HttpRequestGate.h"
#include "transfer/RelayQueryCipher.h"
#include "transfer/TransferTypes.h"

namespace {

using namespace transfertest;

const std::string kKey = RelayQueryCipher::KeyForSession("uploader's session");

// "de=...&iv=..." of a plain request, under a vector of its own for each seed.
std::string EncryptedQuery(const std::string& plain, int seed) {
  std::string vector(RelayQueryCipher::kVectorBytes, '\0');
  for (std::size_t i = 0; i < vector.size(); ++i) vector[i] = static_cast<char>(seed * 31 + i * 7);
  return "de=" + RelayQueryCipher::ToHex(*RelayQueryCipher::Encrypt(kKey, vector, plain)) +
         "&iv=" + RelayQueryCipher::ToHex(vector);
}

// The one contact, whose own connection every request of these tests comes on.
bool IsFriend(const std::string& user) { return user == "friend"; }

class HttpUploadThreadTest : public LoopbackTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(NoTransferThreadLeft());
    EXPECT_EQ(uploader.rates.RunningKeys(true), 0u) << "an upload key was left registered";
    LoopbackTest::TearDown();
  }

  HttpUploadThread::Setup ThreadSetup() {
    return {{uploader.manager, uploader, uploader.rates},
            [this](const std::string& path, int size) {
              thumbnailAsked = size;
              return thumbnail;
            },
            limits,
            {}};
  }

  // A client connected to the port and the thread that serves its request
  // (none when the request was refused, and its connection closed).
  struct Connection {
    std::unique_ptr<HttpTestClient> client;
    std::shared_ptr<HttpUploadThread> thread;
  };
  Connection Request(const std::string& target) {
    Connection connection;
    connection.client = std::make_unique<HttpTestClient>(listener.Port());
    platform::AcceptResult incoming = listener.Accept(In(10s));
    EXPECT_TRUE(incoming.result.ok());
    EXPECT_TRUE(connection.client->Send("GET " + target + " HTTP/1.1\r\nHost: friend\r\n\r\n"));
    std::string head;
    EXPECT_EQ(HttpPortRequest::ReadHead(incoming.socket, HttpPortRequest::kMaxHeadBytes, In(10s), head),
              HttpPortRequest::HeadStatus::Ok);
    const std::optional<HttpPortRequest::Encrypted> encrypted = HttpPortRequest::ParseHead(head);
    EXPECT_TRUE(encrypted);
    std::optional<HttpPortRequest::Request> request =
        encrypted ? gate.Admit(kKey, *encrypted, {"a connection from 127.0.0.1", IsFriend, IsFriend}) : std::nullopt;
    if (!request) {
      incoming.socket.Close();
      return connection;
    }
    connection.thread =
        HttpUploadThread::StartAccepted(ThreadSetup(), std::move(incoming.socket), "127.0.0.1", std::move(*request));
    EXPECT_TRUE(connection.thread);
    if (connection.thread) EXPECT_EQ(connection.thread->Name(), "transfer-server-http-friend");
    return connection;
  }
  // One request; the reply when one came. The thread has ended either way.
  std::optional<HttpReply> Fetch(const std::string& target) {
    Connection connection = Request(target);
    std::optional<HttpReply> reply = connection.client->ReadReply();
    if (!reply) EXPECT_TRUE(connection.client->WaitClosed()) << "a refused request's connection is closed";
    EXPECT_TRUE(!connection.thread || connection.thread->WaitFor(10s));
    return reply;
  }
  std::string Target(const std::string& plain) { return "/699?" + EncryptedQuery(plain, ++m_seed); }
  std::string FileRequest(const std::string& name, std::size_t size, const std::string& user = "friend") {
    return "file=" + UrlEncodeString(name) + "&size=" + std::to_string(size) + "&user=" + user;
  }
  // A file larger than the sockets hold, asked for by a client that reads
  // nothing yet; returns once the upload has begun.
  Connection StartBigUpload() {
    const std::string bytes = Pattern(48 * 1024 * 1024);
    uploader.Share("big.bin", bytes);
    Connection connection = Request(Target(FileRequest("big.bin", bytes.size())));
    EXPECT_TRUE(WaitUntil([&] { return HistoryStatus("big.bin") != -1; }));
    return connection;
  }
  int HistoryStatus(const std::string& name) {
    TransferHistoryRow row;
    return uploader.manager.FindTransferHistoryEntry(2, name, "friend", row) ? row.status : -1;
  }

  LogCapture log;
  FakeClient uploader{"uploader"};
  HttpRequestGate gate;
  HttpUploadThread::Limits limits;
  std::string thumbnail;  // what the thumbnail maker gives
  std::atomic<int> thumbnailAsked{0};

 private:
  int m_seed = 0;
};

TEST_F(HttpUploadThreadTest, AFriendGetsTheWholeFileWithTheFixedReply) {
  const std::string bytes = Pattern(3 * HttpUploadThread::kBlockBytes + 17);
  uploader.Share("Photos/2008/a b.jpg", bytes);
  const std::optional<HttpReply> reply = Fetch(Target(FileRequest("Photos\\2008\\a b.jpg", bytes.size())));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Header("server"), "Quorvel-HttpSvr/0.87");
  EXPECT_EQ(reply->Header("content-disposition"), "attachment; filename=\"a b.jpg\"");
  EXPECT_EQ(reply->Header("content-type"), "application/octet-stream");
  EXPECT_EQ(reply->Header("content-length"), std::to_string(bytes.size()));
  EXPECT_EQ(reply->Header("connection"), "close");
  EXPECT_TRUE(reply->Header("last-modified").ends_with(" GMT"));
  EXPECT_TRUE(reply->body == bytes) << "the body differs";
  EXPECT_EQ(HistoryStatus("Photos\\2008\\a b.jpg"), kTransferCompleted);
  EXPECT_EQ(uploader.moved[1].load(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(log.Count("HTTP.S.T: Completed transfer of the file"), 1);
}

TEST_F(HttpUploadThreadTest, AThumbnailIsServedAtTheSizeAskedAndNotRecorded) {
  uploader.Share("pic.jpg", "the picture itself");
  thumbnail = uploader.shared() + "/thumb.jpg";
  ASSERT_TRUE(WriteFileBytes(thumbnail, "a small picture"));
  const std::optional<HttpReply> reply = Fetch(Target(FileRequest("pic.jpg", 18) + "&thumb=0"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "a small picture");
  EXPECT_EQ(thumbnailAsked.load(), HttpPortRequest::kDefaultThumbnail);
  EXPECT_EQ(reply->Header("content-disposition"), "attachment; filename=\"pic.jpg\"");
  EXPECT_EQ(HistoryStatus("pic.jpg"), -1) << "a thumbnail is not in the history";

  // No thumbnail to be had: silence.
  thumbnail.clear();
  EXPECT_FALSE(Fetch(Target(FileRequest("pic.jpg", 18) + "&thumb=4096")));
  EXPECT_EQ(thumbnailAsked.load(), HttpPortRequest::kMaxThumbnail);
}

TEST_F(HttpUploadThreadTest, RefusedRequestsGetNoReplyAtAll) {
  uploader.Share("shared.txt", "twelve bytes");
  const std::string good = FileRequest("shared.txt", 12);
  std::string forged = Target(good);
  forged[forged.find("de=") + 3] ^= 1;  // one bit of the request
  std::string truncated = Target(good);
  truncated.resize(truncated.size() - 2);  // a vector of 62 digits
  struct Case {
    const char* what;
    std::string target;
    const char* logged;
  };
  const Case cases[] = {
      {"a file not shared with the asker", Target(FileRequest("other.txt", 12)), "can't be resolved"},
      {"a size that differs", Target(FileRequest("shared.txt", 13)), "Requesting FromMe Update"},
      {"a request of a stranger", Target(FileRequest("shared.txt", 12, "stranger")), "who is no contact"},
      {"a forged request", forged, "refused"},
      {"a truncated vector", truncated, "not well-formed hexadecimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Fetch(c.target));
    EXPECT_GT(log.Count(c.logged), 0);
  }
  EXPECT_EQ(uploader.Rescans(), std::vector<std::string>{"shared.txt"});
  EXPECT_EQ(uploader.moved[1].load(), 0);
}

TEST_F(HttpUploadThreadTest, AVectorIsTakenOnce) {
  uploader.Share("shared.txt", "twelve bytes");
  const std::string target = Target(FileRequest("shared.txt", 12));
  ASSERT_TRUE(Fetch(target));
  EXPECT_FALSE(Fetch(target)) << "the same request again";
  // The same vector in upper case is the same vector.
  std::string upper = target;
  for (std::size_t i = upper.find("iv=") + 3; i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  EXPECT_FALSE(Fetch(upper));
  EXPECT_EQ(log.Count("comes with a vector already used"), 2);
}

// The relay's side: the thread connects, greets with the vector, and serves
// the request it was given there, an empty file as any other; a size that
// differs from the file's greets and ends.
TEST_F(HttpUploadThreadTest, ARelayedRequestGreetsTheRelayAndIsServedThere) {
  const std::string vector(64, 'a');
  uploader.Share("shared.txt", "twelve bytes");
  uploader.Share("empty.txt", "");
  struct Case {
    const char* name;
    std::int64_t size;
    bool served;
    std::string body;
  };
  for (const Case& c : {Case{"shared.txt", 12, true, "twelve bytes"}, Case{"empty.txt", 0, true, ""},
                        Case{"shared.txt", 0, false, ""}}) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
    auto thread = HttpUploadThread::StartRelayed(ThreadSetup(), {"friend", c.name, c.size, 0}, "127.0.0.1",
                                                 listener.Port(), vector);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->Name(), "transfer-server-http-friend");
    platform::AcceptResult relay = listener.Accept(In(10s));
    ASSERT_TRUE(relay.result.ok());
    std::string greeting(HttpPortRequest::kRelayGreeting.size() + vector.size(), '\0');
    ASSERT_TRUE(relay.socket.ReadExactly(greeting.data(), greeting.size(), platform::Deadline::Fixed(In(10s))).ok());
    EXPECT_EQ(greeting, std::string(HttpPortRequest::kRelayGreeting) + vector);
    std::string rest;
    char buffer[4096];
    for (;;) {
      const platform::SocketResult got =
          relay.socket.ReadSome(buffer, sizeof(buffer), platform::Deadline::Fixed(In(10s)));
      if (!got.ok()) break;
      rest.append(buffer, got.bytes);
    }
    ASSERT_TRUE(thread->WaitFor(10s));
    if (!c.served) {
      EXPECT_EQ(rest, "");
    } else {
      EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n"));
      EXPECT_NE(rest.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos);
      EXPECT_TRUE(rest.ends_with("\r\n\r\n" + c.body));
    }
  }
}

TEST_F(HttpUploadThreadTest, AFriendWhoStopsReadingEndsTheUploadWithANetworkError) {
  limits.stallReport = 100ms;
  limits.sendWait = 500ms;
  Connection connection = StartBigUpload();
  // Read nothing: the socket buffers fill and the thread's wait runs out.
  ASSERT_TRUE(connection.thread->WaitFor(60s));
  EXPECT_FALSE(connection.thread->Completed());
  EXPECT_EQ(HistoryStatus("big.bin"), kTransferNetworkError);
  // Reported idle once a stall (the kernel may still take a burst after one).
  EXPECT_GE(log.Count("HTTP.S.T: friend takes nothing of the file big.bin; still waiting"), 1);
  EXPECT_EQ(log.Count("HTTP.S.T: Timed out while transferring file big.bin to client friend"), 1);
}

TEST_F(HttpUploadThreadTest, ARemovePostedForTheFriendsUploadsCancelsAtTheNextChunk) {
  Connection connection = StartBigUpload();
  uploader.manager.Actions().Post(
      {"", "friend", 1, TransferAction::kRemove, true, kTransferKindAnyUpload, std::time(nullptr)});
  // Reading lets the next chunk go, and the thread takes the action before it.
  EXPECT_FALSE(connection.client->ReadReply(60s)) << "the body is cut short";
  ASSERT_TRUE(connection.thread->WaitFor(60s));
  EXPECT_FALSE(connection.thread->Completed());
  EXPECT_EQ(log.Count("HTTP.S.T: Cancelling transfer of the file big.bin"), 1);
}

TEST_F(HttpUploadThreadTest, StopEndsAnUploadThatWaitsForTheFriend) {
  Connection connection = StartBigUpload();
  connection.thread->Stop();
  ASSERT_TRUE(connection.thread->WaitFor(10s));
  EXPECT_FALSE(connection.thread->Completed());
}

}  // namespace
