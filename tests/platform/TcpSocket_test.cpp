// The transfer sockets' waits: each bounded by the wait limit and by the
// caller's deadline (both going on while the peer takes what was sent),
// ended at once by a stop from another thread, working on descriptors above
// 1023; connections ended in order or reset, and nothing left open.
#include "platform/TcpSocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/TcpListener.h"
#include "platform/TcpProgress.h"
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
      EXPECT_TRUE(pair.client.WriteAll(hello.data(), hello.size(), platform::Deadline::Fixed(In(10s))).ok());
      pair.client.Close();
    });
    std::string got(hello.size(), '\0');
    const platform::SocketResult read =
        pair.server.ReadExactly(got.data(), got.size(), platform::Deadline::Fixed(In(10s)));
    writer.join();
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.bytes, hello.size());
    EXPECT_EQ(got, hello);
    char more;
    EXPECT_EQ(pair.server.ReadSome(&more, 1, platform::Deadline::Fixed(In(10s))).status, SocketStatus::Closed);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(TcpSocket, AResetEndsTheConnectionAtOnce) {
  Pair pair;
  pair.client.Reset();
  char byte;
  const platform::SocketResult read = pair.server.ReadSome(&byte, 1, platform::Deadline::Fixed(In(10s)));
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
  EXPECT_EQ(pair.server.ReadSome(&byte, 1, platform::Deadline::Fixed(In(60s))).status, SocketStatus::TimedOut);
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
      if (!pair.client.ReadSome(piece.data(), piece.size(), platform::Deadline::Fixed(In(10s))).ok()) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  const platform::SocketResult wrote =
      pair.server.WriteAll(block.data(), block.size(), platform::Deadline::Fixed(In(60s)));
  done = true;
  reader.join();
  EXPECT_EQ(wrote.status, SocketStatus::Ok);
}

// The buffers between the two ends filled: the server has written more than
// the client has read. A reader held to a low rate then takes several wait
// limits to read it before it can answer, and takes data all the while.
struct FullQueue {
  explicit FullQueue(std::chrono::milliseconds waitLimit) {
    pair.server.SetWaitLimit(waitLimit);
    const std::string block(64 * 1024, 'q');
    while (pair.server.TrySend(block.data(), block.size()).status == SocketStatus::Ok) {
    }
    written = pair.server.Written();
  }
  // Reads everything written in about 150 slow steps, then answers one byte.
  std::thread SlowReader(bool answer) {
    return std::thread([this, answer] {
      std::vector<char> piece(written / 150 + 1);
      for (std::uint64_t got = 0; got < written;) {
        const platform::SocketResult read =
            pair.client.ReadSome(piece.data(), piece.size(), platform::Deadline::Fixed(In(30s)));
        if (!read.ok()) return;
        got += read.bytes;
        std::this_thread::sleep_for(20ms);
      }
      if (answer) pair.client.WriteAll("a", 1, platform::Deadline::Fixed(In(10s)));
    });
  }
  Pair pair;
  std::uint64_t written = 0;
};

// A wait goes on past the wait limit while the peer takes what was sent;
// a wait for its answer, or for the queue to drain, goes on past the
// caller's deadline too, while a fixed deadline (a pump's slice) holds.
// Only a peer that takes nothing times out.
TEST(TcpSocket, AWaitAfterASendGoesOnWhileThePeerTakesDataAndEndsWhenItTakesNothing) {
  enum class Kind { Answer, Drain, Slice };
  const struct {
    const char* what;
    bool reads;
    Kind kind;
    std::chrono::milliseconds deadline;
    SocketStatus expected;
  } cases[] = {
      {"an answer after a slow read", true, Kind::Answer, 60s, SocketStatus::Ok},
      {"an answer after a slow read, past the deadline", true, Kind::Answer, 200ms, SocketStatus::Ok},
      {"a drain by a slow read, past the deadline", true, Kind::Drain, 200ms, SocketStatus::Ok},
      {"a fixed deadline while the peer reads", true, Kind::Slice, 200ms, SocketStatus::TimedOut},
      {"an answer from a peer that takes nothing", false, Kind::Answer, 60s, SocketStatus::TimedOut},
      {"a drain by a peer that takes nothing", false, Kind::Drain, 60s, SocketStatus::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FullQueue queue(1s);
    ASSERT_GT(queue.pair.server.Tuning().Unacknowledged().value_or(0), 0u);
    std::thread reader = c.reads ? queue.SlowReader(c.kind == Kind::Answer) : std::thread();
    char byte = 0;
    const auto start = Clock::now();
    const platform::SocketResult result =
        c.kind == Kind::Drain    ? queue.pair.server.Drain(platform::Deadline::ForAnswer(In(c.deadline)))
        : c.kind == Kind::Answer ? queue.pair.server.ReadSome(&byte, 1, platform::Deadline::ForAnswer(In(c.deadline)))
                                 : queue.pair.server.ReadSome(&byte, 1, platform::Deadline::Fixed(In(c.deadline)));
    const double took = SecondsSince(start);
    // The reader's thread may still be reading: only the stopper reaches it from here.
    if (reader.joinable()) queue.pair.client.Stopper().Stop();
    if (reader.joinable()) reader.join();
    EXPECT_EQ(result.status, c.expected);
    if (c.expected == SocketStatus::Ok) {
      EXPECT_GT(took, 1.0) << "the peer read for less than the wait limit";
      EXPECT_EQ(queue.pair.server.Written() - queue.pair.server.Tuning().Unacknowledged().value_or(0), queue.written);
    } else {
      EXPECT_LT(took, c.kind == Kind::Slice ? 0.9 : 20.0);
    }
  }
}

// Everything the server wrote was acknowledged long ago: it lies in the
// client's buffer, and the client reads it slowly before it answers. Only
// the window the client offers moves on as it reads, and a wait for its
// answer goes on while it does. The system offers a new window when the
// free room has doubled, so each read of the client doubles what it has
// read, and the window moves on at each.
TEST(TcpSocket, AWaitForAnAnswerGoesOnWhileThePeerReadsWhatWasAcknowledgedLongAgo) {
  Pair pair;
  pair.client.Tuning().HoldReceiveBuffer(1024 * 1024);
  pair.server.SetWaitLimit(900ms);
  // Exactly what the client's window takes, so that all of it is acknowledged.
  const std::string block(256 * 1024, 'k');
  ASSERT_TRUE(WaitUntil([&] {
    if (pair.server.Tuning().Unacknowledged().value_or(1) != 0) return false;
    platform::TcpProgress progress;
    if (!platform::ReadTcpProgress(pair.server.Descriptor(), progress)) return false;
    const std::uint64_t window = progress.edge - progress.acked;
    if (window == 0) return true;
    pair.server.TrySend(block.data(), std::min<std::uint64_t>(window, block.size()));
    return false;
  }));
  const std::uint64_t written = pair.server.Written();
  std::thread reader([&] {
    // A quarter, then as much as was read before, 400 ms apart: three steps
    // past the wait limit, each well within it.
    std::vector<char> piece(written);
    for (std::uint64_t got = 0; got < written;) {
      std::this_thread::sleep_for(400ms);
      const std::uint64_t step = std::min(written - got, std::max(written / 4, got));
      if (!pair.client.ReadExactly(piece.data(), step, platform::Deadline::Fixed(In(30s))).ok()) return;
      got += step;
    }
    pair.client.WriteAll("a", 1, platform::Deadline::Fixed(In(10s)));
  });
  char byte = 0;
  const auto start = Clock::now();
  const platform::SocketResult answer = pair.server.ReadSome(&byte, 1, platform::Deadline::ForAnswer(In(900ms)));
  const double took = SecondsSince(start);
  if (!answer.ok()) pair.client.Stopper().Stop();
  reader.join();
  EXPECT_EQ(answer.status, SocketStatus::Ok) << "after " << took << " s";
  EXPECT_GT(took, 0.9) << "the client read for less than the wait limit";
}

TEST(TcpSocket, TheDeadlineEndsAReadThatAPeerTrickles) {
  // Each byte comes well within the wait limit, so only the deadline can end it.
  Pair pair;
  pair.server.SetWaitLimit(10s);
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    while (!done) {
      if (!pair.client.WriteAll("t", 1, platform::Deadline::Fixed(In(10s))).ok()) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto start = Clock::now();
  std::string got(100000, '\0');
  const platform::SocketResult read =
      pair.server.ReadExactly(got.data(), got.size(), platform::Deadline::Fixed(In(500ms)));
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
  EXPECT_EQ(pair.server.ReadSome(&byte, 1, platform::Deadline::Fixed(env.SteadyNow() - 1s)).status,
            SocketStatus::TimedOut);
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
    read = pair.server.ReadSome(&byte, 1, platform::Deadline::Fixed(In(60s)));
  });
  ASSERT_TRUE(WaitUntil([&] { return reading.load(); }));
  stopper.Stop();
  reader.join();
  EXPECT_EQ(read.status, SocketStatus::Stopped);
  EXPECT_LT(SecondsSince(start), 30.0);
  // Stopped for good; the peer sees the connection end.
  char byte;
  EXPECT_EQ(pair.server.WriteAll("x", 1, platform::Deadline::Fixed(In(1s))).status, SocketStatus::Stopped);
  EXPECT_EQ(pair.client.ReadSome(&byte, 1, platform::Deadline::Fixed(In(10s))).status, SocketStatus::Closed);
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
  ASSERT_TRUE(pair.client.WriteAll("x", 1, platform::Deadline::Fixed(In(10s))).ok());
  char byte;
  EXPECT_TRUE(pair.server.ReadExactly(&byte, 1, platform::Deadline::Fixed(In(10s))).ok());
}

TEST(TcpSocket, AMovedSocketKeepsItsStopper) {
  Pair pair;
  const platform::SocketStopper stopper = pair.server.Stopper();
  TcpSocket moved = std::move(pair.server);
  EXPECT_FALSE(pair.server.IsOpen());
  stopper.Stop();
  char byte;
  EXPECT_EQ(moved.ReadSome(&byte, 1, platform::Deadline::Fixed(In(10s))).status, SocketStatus::Stopped);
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
    EXPECT_EQ(pair.server.ReadSome(&byte, 1, platform::Deadline::Fixed(In(10s))).status, SocketStatus::TimedOut);
    ASSERT_TRUE(pair.client.WriteAll("z", 1, platform::Deadline::Fixed(In(10s))).ok());
    EXPECT_TRUE(pair.server.ReadExactly(&byte, 1, platform::Deadline::Fixed(In(10s))).ok());
    EXPECT_EQ(byte, 'z');
  }
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
