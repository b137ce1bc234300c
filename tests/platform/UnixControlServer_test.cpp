/*
 * Runs a control server and its client against each other over a Unix socket in a temporary
 * folder, and checks which requests reach the handler and what comes back. The fixture owns the
 * folder, the client and the list of reports; each test builds its own server from the fixture's
 * options, which send the server's reports into that list under a mutex. Well-formed requests go
 * through the client, broken frames through a raw socket, and one test sends as another user.
 */
#include "platform/UnixControlServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "platform/Mutex.h"
#include "platform/ControlFrame.h"
#include "platform/UnixControlClient.h"
#include "tests/support/ClientProcess.h"
#include "tests/support/TempDir.h"

namespace {

// The channel's name for server and client alike, and the file name of the socket in the folder.
const char kClass[] = "TestWindowClass";

class ControlChannelTest : public ::testing::Test {
 protected:
  // Shuts group and others out of the folder; the test with another uid opens it again on purpose.
  ControlChannelTest() { chmod(m_dir.path().c_str(), 0700); }

  // An empty check leaves the server to its own uid check, while a given one stands in for it. The
  // reporter keeps a pointer to the fixture, which holds because each server is local to a test
  // body and goes first.
  platform::UnixControlServer::Options Options(platform::UnixControlServer::PeerCheck check = {}) {
    platform::UnixControlServer::Options options;
    options.folder = m_dir.path();
    options.peerCheck = std::move(check);
    options.readLimit = std::chrono::milliseconds(300);
    options.reporter = [this](const std::string& what) {
      MutexLock lock(m_mutex);
      m_reports.push_back(what);
    };
    return options;
  }
  // Hands out a copy made under the lock, so a test can walk through it without holding the mutex.
  std::vector<std::string> Reports() {
    MutexLock lock(m_mutex);
    return m_reports;
  }
  // Raw bytes to the server's socket, as a peer that does not follow the format would send them.
  std::string SendRaw(const std::string& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = m_dir.File(kClass);
    // The extra byte is the terminating zero; folder and name together must fit into sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A server that refuses early may have closed its end already: MSG_NOSIGNAL turns that into a
    // failed send instead of a SIGPIPE that ends the test process.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Closes only the sending side, so the server meets the end of input where bytes are missing
    // and its answer can still be read.
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[16];
    ssize_t got = 0;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return answer;
  }

  TempDir m_dir;
  // Must stay below m_dir, whose path its initialiser reads.
  platform::UnixControlClient m_client{m_dir.path(), std::chrono::seconds(5)};
  Mutex m_mutex;
  std::vector<std::string> m_reports GUARDED_BY(m_mutex);
};

TEST_F(ControlChannelTest, RequestsReachTheHandlerAndTheAnswerComesBack) {
  EXPECT_FALSE(m_client.IsRunning(kClass));
  std::int64_t answer = 0;
  EXPECT_FALSE(m_client.Send(kClass, *platform::MakeControlRequest(999, "/srv/a"), answer)) << "nobody listens";

  platform::UnixControlServer server(Options());
  std::vector<platform::ControlRequest> seen;
  ASSERT_TRUE(server.Listen(kClass, [&](const platform::ControlRequest& request) {
    seen.push_back(request);
    return request.code == 999 ? 1 : -7;
  }));
  struct stat info {};
  ASSERT_EQ(stat(server.SocketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(m_client.IsRunning(kClass));

  ASSERT_TRUE(m_client.Send(kClass, *platform::MakeControlRequest(999, "/srv/a b"), answer));
  EXPECT_EQ(answer, 1);
  ASSERT_TRUE(m_client.Send(kClass, platform::ControlRequest{0, ""}, answer));
  EXPECT_EQ(answer, -7);
  ASSERT_EQ(seen.size(), 2u) << "a peer that only looked whether the client runs sent nothing";
  // The code doubles as the payload's length: the 8 characters of the text travel in 999 bytes,
  // and PayloadText gets the text back out.
  EXPECT_EQ(seen[0].payload.size(), 999u);
  EXPECT_EQ(platform::PayloadText(seen[0].payload), "/srv/a b");

  // A payload that is not exactly `code` bytes is not sent.
  EXPECT_FALSE(m_client.Send(kClass, platform::ControlRequest{999, "/srv/a"}, answer));
  // Four characters do not fit a code of 4, so no request is made.
  EXPECT_FALSE(platform::MakeControlRequest(4, "four"));

  server.Close();
  EXPECT_FALSE(std::filesystem::exists(m_dir.File(kClass)));
  EXPECT_FALSE(m_client.IsRunning(kClass));
}

TEST_F(ControlChannelTest, BrokenFramesAreDroppedAndTheServerGoesOn) {
  platform::UnixControlServer server(Options());
  std::atomic<int> handled{0};
  ASSERT_TRUE(server.Listen(kClass, [&](const platform::ControlRequest&) { return ++handled; }));
  struct Case {
    const char* name;
    std::string bytes;
    const char* report;
  };
  // The first case sends a header alone, so its announced size is enough for the refusal; the
  // second promises 10 bytes and ends after 3. The third needs an explicit length because its
  // literal holds a zero byte, and its null report means that none is looked for.
  const Case cases[] = {
      {"oversized", platform::EncodeControlHeader(platform::kMaxControlPayload + 1), "refused a request of"},
      {"short payload", platform::EncodeControlHeader(10) + "abc", "ended before its data"},
      {"half a header", std::string("\x05\x00", 2), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendRaw(c.bytes), "");
  }
  EXPECT_EQ(handled.load(), 0);
  const auto reports = Reports();
  for (const Case& c : cases) {
    if (!c.report) continue;
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [&](const std::string& r) { return r.find(c.report) != std::string::npos; }))
        << c.name;
  }
  std::int64_t answer = 0;
  // The handler answers with its own count, so a 1 shows both that the server still works and that
  // no broken frame was counted before.
  ASSERT_TRUE(m_client.Send(kClass, platform::ControlRequest{1, std::string(1, '\0')}, answer));
  EXPECT_EQ(answer, 1);
}

TEST_F(ControlChannelTest, PeersOfAnotherUserAreRefusedUnread) {
  std::vector<uid_t> asked;
  platform::UnixControlServer server(Options([&](uid_t uid) {
    asked.push_back(uid);
    return false;
  }));
  bool called = false;
  ASSERT_TRUE(server.Listen(kClass, [&](const platform::ControlRequest&) {
    called = true;
    return 1;
  }));
  std::int64_t answer = 0;
  // Code and payload length agree, so only the peer check can turn this request down.
  EXPECT_FALSE(m_client.Send(kClass, platform::ControlRequest{666, std::string(666, '\0')}, answer));
  EXPECT_FALSE(called);
  server.Close();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], getuid());
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], "refused a request from uid " + std::to_string(getuid()));
}

TEST_F(ControlChannelTest, TheRealPeerCheckRefusesAnotherUid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  platform::UnixControlServer server(Options());
  bool called = false;
  ASSERT_TRUE(server.Listen(kClass, [&](const platform::ControlRequest&) {
    called = true;
    return 1;
  }));
  // Open the folder and the socket to everybody, so only the uid check stands in the way.
  chmod(m_dir.path().c_str(), 0755);
  chmod(server.SocketPath().c_str(), 0666);
  // A complete, well-formed frame, which cannot be dropped for its format.
  const std::string frame = platform::EncodeControlHeader(666) + std::string(666, '\0');
  EXPECT_EQ(SendAsOtherUser(server.SocketPath(), 65534, frame), 0)
      << "1: answered, 3: could not change user, 4: could not connect";
  EXPECT_FALSE(called);
}

}  // namespace
