// The local service's HTTP relay: an asker's fetch and an owner's greeting
// meet by their vector, whichever comes first, and the owner's bytes reach
// the asker unchanged until the owner closes; an opening that is neither,
// a vector that is not 64 digits, a second end of the same side and an end
// without a partner are closed, and stopping the relay ends every wait.
#include "tools/local-service/HttpRelay.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/WaitUntil.h"
#include "transfer/HttpPortRequest.h"

namespace {

using namespace std::chrono_literals;
using localservice::HttpRelay;

platform::TcpSocket::Clock::time_point Deadline(std::chrono::milliseconds wait) {
  return platform::TcpSocket::Clock::now() + wait;
}

const std::string kVector(64, 'c');

class HttpRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(relay.Start(error)) << error;
  }

  platform::TcpSocket Open(const std::string& opening) {
    platform::TcpSocket socket;
    EXPECT_TRUE(socket.Connect("127.0.0.1", static_cast<std::uint16_t>(relay.Port()), Deadline(10s)).ok());
    EXPECT_TRUE(socket.WriteAll(opening.data(), opening.size(), platform::Deadline::Fixed(Deadline(10s))).ok());
    return socket;
  }
  static std::string Fetch(const std::string& vector) {
    return "GET /699?de=abcd&iv=" + vector + " HTTP/1.0\r\nHost: relay\r\n\r\n";
  }
  static std::string Greeting(const std::string& vector) {
    return std::string(HttpPortRequest::kRelayGreeting) + vector;
  }
  // Everything until the other side closes; "" with closed false when it did not within the time.
  static std::string ReadToEnd(platform::TcpSocket& socket, bool& closed) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const platform::SocketResult got =
          socket.ReadSome(buffer, sizeof(buffer), platform::Deadline::Fixed(Deadline(10s)));
      if (!got.ok()) {
        closed = got.status == platform::SocketStatus::Closed || got.status == platform::SocketStatus::Failed;
        return bytes;
      }
      bytes.append(buffer, got.bytes);
    }
  }

  HttpRelay relay{"127.0.0.1", 0, HttpRelay::Limits{2s, 500ms, 10s, 8}};
};

TEST_F(HttpRelayTest, TheOwnersBytesReachTheAskerWhicheverComesFirst) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + std::string(300000, 'x');
  for (bool ownerFirst : {true, false}) {
    SCOPED_TRACE(ownerFirst);
    platform::TcpSocket first = Open(ownerFirst ? Greeting(kVector) : Fetch(kVector));
    platform::TcpSocket second = Open(ownerFirst ? Fetch(kVector) : Greeting(kVector));
    platform::TcpSocket& owner = ownerFirst ? first : second;
    platform::TcpSocket& asker = ownerFirst ? second : first;
    ASSERT_TRUE(owner.WriteAll(reply.data(), reply.size(), platform::Deadline::Fixed(Deadline(10s))).ok());
    owner.Close();
    bool closed = false;
    EXPECT_TRUE(ReadToEnd(asker, closed) == reply);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(relay.Joined(), 2);
}

TEST_F(HttpRelayTest, EndsThatCannotMeetAreClosed) {
  struct Case {
    const char* what;
    std::string opening;
  };
  const Case cases[] = {
      {"neither a fetch nor a greeting", "HELLO THERE\r\n\r\n"},
      {"a fetch whose vector has 62 digits", Fetch(kVector.substr(2))},
      {"a greeting with no partner in time", Greeting(std::string(64, 'd'))},
      {"a fetch with no partner in time", Fetch(std::string(64, 'e'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::TcpSocket socket = Open(c.opening);
    bool closed = false;
    EXPECT_EQ(ReadToEnd(socket, closed), "");
    EXPECT_TRUE(closed);
  }
  // Two owners for one request: the second is closed, the first still meets its asker.
  platform::TcpSocket owner = Open(Greeting(kVector));
  ASSERT_TRUE(WaitUntil([&] { return relay.Waiting() == 1; }));
  platform::TcpSocket again = Open(Greeting(kVector));
  bool closed = false;
  EXPECT_EQ(ReadToEnd(again, closed), "");
  EXPECT_TRUE(closed);
  platform::TcpSocket asker = Open(Fetch(kVector));
  ASSERT_TRUE(owner.WriteAll("ok", 2, platform::Deadline::Fixed(Deadline(10s))).ok());
  owner.Close();
  EXPECT_EQ(ReadToEnd(asker, closed), "ok");
  EXPECT_EQ(relay.Joined(), 1);
}

TEST_F(HttpRelayTest, StoppingEndsEveryWait) {
  HttpRelay patient{"127.0.0.1", 0, HttpRelay::Limits{60s, 60s, 60s, 8}};
  std::string error;
  ASSERT_TRUE(patient.Start(error));
  platform::TcpSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", static_cast<std::uint16_t>(patient.Port()), Deadline(10s)).ok());
  const std::string greeting = Greeting(kVector);
  ASSERT_TRUE(socket.WriteAll(greeting.data(), greeting.size(), platform::Deadline::Fixed(Deadline(10s))).ok());
  const auto started = std::chrono::steady_clock::now();
  patient.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  bool closed = false;
  EXPECT_EQ(ReadToEnd(socket, closed), "");
  EXPECT_TRUE(closed);
}

}  // namespace
