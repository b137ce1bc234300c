// The transfer sockets' waits: each bounded by the wait limit and by the
// caller's deadline, ended at once by a stop from another thread, working on
// descriptors above 1023; connections ended in order or reset, and nothing
// left open.
#include "platform/TcpSocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/TcpListener.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using platform::SocketStatus;
using platform::TcpListener;
using platform::TcpSocket;
using Clock = TcpSocket::Clock;

namespace {

Clock::time_point In(std::chrono::milliseconds limit) { return Clock::now() + limit; }

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A connected pair on loopback.
struct Pair {
  Pair() {
    EXPECT_TRUE(listener.Listen("127.0.0.1", 0).ok());
    EXPECT_TRUE(client.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
    platform::AcceptResult accepted = listener.Accept(In(10s));
    EXPECT_TRUE(accepted.result.ok());
    server = std::move(accepted.socket);
  }
  TcpListener listener;
  TcpSocket client;
  TcpSocket server;
};

TEST(TcpSocket, BytesGoBothWaysAndAnOrderlyCloseDeliversThemBeforeTheEnd) {
  const int before = OpenDescriptorCount();
  {
    Pair pair;
    const std::string hello(100000, 'h');  // more than one send's worth
    std::thread writer([&] {
      EXPECT_TRUE(pair.client.WriteAll(hello.data(), hello.size(), In(10s)).ok());
      pair.client.Close();
    });
    std::string got(hello.size(), '\0');
    const platform::SocketResult read = pair.server.ReadExactly(got.data(), got.size(), In(10s));
    writer.join();
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.bytes, hello.size());
    EXPECT_EQ(got, hello);
    char more;
    EXPECT_EQ(pair.server.ReadSome(&more, 1, In(10s)).status, SocketStatus::Closed);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(TcpSocket, AResetEndsTheConnectionAtOnce) {
  Pair pair;
  pair.client.Reset();
  char byte;
  const platform::SocketResult read = pair.server.ReadSome(&byte, 1, In(10s));
  EXPECT_EQ(read.status, SocketStatus::Failed);
  EXPECT_EQ(read.error, ECONNRESET);
  EXPECT_FALSE(pair.client.IsOpen());
}

TEST(TcpSocket, AConnectThatIsRefusedSaysSoAndKeepsNoDescriptor) {
  std::uint16_t port = 0;
  {
    TcpListener gone;
    ASSERT_TRUE(gone.Listen("127.0.0.1", 0).ok());
    port = gone.Port();
  }
  const int before = OpenDescriptorCount();
  TcpSocket socket;
  const platform::SocketResult connected = socket.Connect("127.0.0.1", port, In(10s));
  EXPECT_EQ(connected.status, SocketStatus::Failed);
  EXPECT_EQ(connected.error, ECONNREFUSED);
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_EQ(socket.Connect("no-such-host.invalid", 7011, In(10s)).error, platform::kErrorHostNotFound);
}

TEST(TcpSocket, ASilentPeerEndsAWaitAfterTheWaitLimit) {
  Pair pair;
  pair.server.SetWaitLimit(200ms);
  const auto start = Clock::now();
  char byte;
  EXPECT_EQ(pair.server.ReadSome(&byte, 1, In(60s)).status, SocketStatus::TimedOut);
  EXPECT_GE(SecondsSince(start), 0.2);
  EXPECT_LT(SecondsSince(start), 30.0);
}

// A peer held to a low rate reads what fills the buffers between the two
// far slower than the wait limit lets a write wait for room; as long as it
// takes data, the write waits on.
TEST(TcpSocket, AWriteWaitsOnWhileThePeerTakesDataSlowly) {
  Pair pair;
  pair.server.SetWaitLimit(300ms);
  const std::string block(64 * 1024, 'w');
  // The buffers full: the next write has to wait for the reader.
  while (pair.server.TrySend(block.data(), block.size()).status == SocketStatus::Ok) {
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<char> piece(64 * 1024);
    while (!done) {
      if (!pair.client.ReadSome(piece.data(), piece.size(), In(10s)).ok()) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  const platform::SocketResult wrote = pair.server.WriteAll(block.data(), block.size(), In(60s));
  done = true;
  reader.join();
  EXPECT_EQ(wrote.status, SocketStatus::Ok);
}

TEST(TcpSocket, TheDeadlineEndsAReadThatAPeerTrickles) {
  // Each byte comes well within the wait limit, so only the deadline can end it.
  Pair pair;
  pair.server.SetWaitLimit(10s);
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    while (!done) {
      if (!pair.client.WriteAll("t", 1, In(10s)).ok()) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto start = Clock::now();
  std::string got(100000, '\0');
  const platform::SocketResult read = pair.server.ReadExactly(got.data(), got.size(), In(500ms));
  const double took = SecondsSince(start);
  done = true;
  trickler.join();
  EXPECT_EQ(read.status, SocketStatus::TimedOut);
  EXPECT_GT(read.bytes, 0u);
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 5.0);
}

TEST(TcpSocket, DeadlinesAreMeasuredOnTheEnvironmentsSteadyClock) {
  Pair pair;
  pair.server.SetWaitLimit(30s);
  // The environment's clock runs a century ahead of the system's: a
  // deadline a second behind it has passed, though by the system's clock
  // it lies far ahead.
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  env.Advance(std::chrono::hours(24 * 365 * 100));
  const auto start = Clock::now();
  char byte;
  EXPECT_EQ(pair.server.ReadSome(&byte, 1, env.SteadyNow() - 1s).status, SocketStatus::TimedOut);
  EXPECT_LT(SecondsSince(start), 10.0);
}

TEST(TcpSocket, AStopFromAnotherThreadEndsABlockedReadAtOnce) {
  Pair pair;
  const platform::SocketStopper stopper = pair.server.Stopper();
  std::atomic<bool> reading{false};
  platform::SocketResult read;
  const auto start = Clock::now();
  std::thread reader([&] {
    reading = true;
    char byte;
    read = pair.server.ReadSome(&byte, 1, In(60s));
  });
  ASSERT_TRUE(WaitUntil([&] { return reading.load(); }));
  stopper.Stop();
  reader.join();
  EXPECT_EQ(read.status, SocketStatus::Stopped);
  EXPECT_LT(SecondsSince(start), 30.0);
  // Stopped for good; the peer sees the connection end.
  char byte;
  EXPECT_EQ(pair.server.WriteAll("x", 1, In(1s)).status, SocketStatus::Stopped);
  EXPECT_EQ(pair.client.ReadSome(&byte, 1, In(10s)).status, SocketStatus::Closed);
}

TEST(TcpSocket, AStopBeforeTheConnectOrAfterTheCloseTouchesNoDescriptor) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0).ok());
  const int before = OpenDescriptorCount();
  TcpSocket socket;
  socket.Stopper().Stop();
  EXPECT_EQ(socket.Connect("127.0.0.1", listener.Port(), In(10s)).status, platform::SocketStatus::Stopped);
  EXPECT_EQ(OpenDescriptorCount(), before);

  // A stopper kept past its socket's close must not shut down whatever
  // the system hands that descriptor number to next.
  platform::SocketStopper late;
  {
    TcpSocket closed;
    ASSERT_TRUE(closed.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
    late = closed.Stopper();
  }
  Pair pair;
  late.Stop();
  ASSERT_TRUE(pair.client.WriteAll("x", 1, In(10s)).ok());
  char byte;
  EXPECT_TRUE(pair.server.ReadExactly(&byte, 1, In(10s)).ok());
}

TEST(TcpSocket, AMovedSocketKeepsItsStopper) {
  Pair pair;
  const platform::SocketStopper stopper = pair.server.Stopper();
  TcpSocket moved = std::move(pair.server);
  EXPECT_FALSE(pair.server.IsOpen());
  stopper.Stop();
  char byte;
  EXPECT_EQ(moved.ReadSome(&byte, 1, In(10s)).status, SocketStatus::Stopped);
  EXPECT_FALSE(pair.server.IsStopped());
}

TEST(TcpSocket, WaitsWorkOnDescriptorsAbove1023) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1200) GTEST_SKIP() << "the process may not open 1200 descriptors";
  const rlimit saved = limit;
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> fillers;
  while (true) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    if (fd >= 1100) break;
  }
  {
    Pair pair;
    EXPECT_GT(pair.server.Descriptor(), 1023);
    pair.server.SetWaitLimit(100ms);
    char byte;
    EXPECT_EQ(pair.server.ReadSome(&byte, 1, In(10s)).status, SocketStatus::TimedOut);
    ASSERT_TRUE(pair.client.WriteAll("z", 1, In(10s)).ok());
    EXPECT_TRUE(pair.server.ReadExactly(&byte, 1, In(10s)).ok());
    EXPECT_EQ(byte, 'z');
  }
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
