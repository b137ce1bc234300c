// How a transfer connection uses the system's buffers, on a real pair on
// loopback with a sender that writes all it can: a receive window held to a
// limit keeps what the peer may send near it, stays held however fast the
// reader drains what came before the hold, and once released widens the
// way a new connection's does; the unsent mark keeps what waits unsent
// near it. Each bound is counted in bytes, never timed.
#include "platform/TcpTuning.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/TcpListener.h"
#include "platform/TcpProgress.h"
#include "platform/TcpSocket.h"

using namespace std::chrono_literals;
using platform::SocketStatus;
using platform::TcpSocket;
using Clock = TcpSocket::Clock;

namespace {

Clock::time_point After(std::chrono::milliseconds limit) { return Clock::now() + limit; }

// The window the receiver offers, as the sender sees it.
std::uint64_t OfferedWindow(const TcpSocket& sender) {
  platform::TcpProgress progress;
  if (!platform::ReadTcpProgress(sender.Descriptor(), progress)) return 0;
  return progress.edge - progress.acked;
}

// A pair on loopback whose server end writes all it can, until the test ends.
struct Flow {
  Flow() {
    EXPECT_TRUE(listener.Listen("127.0.0.1", 0).ok());
    EXPECT_TRUE(receiver.Connect("127.0.0.1", listener.Port(), After(10s)).ok());
    platform::AcceptResult accepted = listener.Accept(After(10s));
    EXPECT_TRUE(accepted.result.ok());
    sender = std::move(accepted.socket);
  }
  ~Flow() { Stop(); }
  void Start() {
    writer = std::thread([this] {
      const std::vector<char> block(256 * 1024, 's');
      while (!done) {
        if (!sender.WriteAll(block.data(), block.size(), platform::Deadline::Fixed(After(60s))).ok()) return;
      }
    });
  }
  void Stop() {
    done = true;
    sender.Stopper().Stop();
    if (writer.joinable()) writer.join();
  }
  // Reads exactly n bytes.
  void Read(std::size_t n) {
    std::vector<char> buffer(n);
    ASSERT_TRUE(receiver.ReadExactly(buffer.data(), n, platform::Deadline::Fixed(After(60s))).ok());
  }
  // Reads what the receiver holds beyond a buffer of `held` bytes; the
  // bytes read. A backlog that never ends stops at 64 MiB.
  std::uint64_t ReadBacklog(std::size_t held) {
    std::uint64_t read = 0;
    for (std::uint64_t backlog; read < (64u << 20) && (backlog = receiver.Tuning().BacklogBeyond(held)) > 0;) {
      Read(static_cast<std::size_t>(std::min<std::uint64_t>(backlog, 1 << 20)));
      read += backlog;
    }
    return read;
  }

  platform::TcpListener listener;
  TcpSocket receiver;
  TcpSocket sender;
  std::atomic<bool> done{false};
  std::thread writer;
};

constexpr std::size_t kHeld = 16 * 1024;

// The buffer is held from the connection's start, as for a download under a
// limit, while a reader takes a little at a time; then the limit goes and
// the reader takes all it can: the window grows far past anything the small
// buffer offered, and the system sizes the buffer again, as for a new
// connection. A buffer only made large again would keep the window the
// small one left. (A fixed large buffer would offer as wide a window on
// loopback, whose round trips are short: only a long path shows that it
// stops there, so the test asks the system whether it sizes the buffer.)
TEST(TcpTuning, ABufferHeldFromTheStartGrowsAsANewConnectionsDoesOnceReleased) {
  Flow flow;
  ASSERT_TRUE(flow.receiver.Tuning().HoldReceiveBuffer(kHeld));
  flow.Start();
  std::uint64_t held = 0;
  for (int step = 0; step < 20; ++step) {
    std::this_thread::sleep_for(5ms);
    held = std::max(held, OfferedWindow(flow.sender));
    flow.Read(4096);
  }

  ASSERT_TRUE(flow.receiver.Tuning().ReleaseReceiveBuffer());
  int locks = -1;
  socklen_t size = sizeof locks;
  if (getsockopt(flow.receiver.Descriptor(), SOL_SOCKET, SO_BUF_LOCK, &locks, &size) == 0) {
    EXPECT_EQ(locks, 0) << "the system does not size the buffer again";
  }
  const std::uint64_t wide = std::max<std::uint64_t>(4 * held, 1024 * 1024);
  std::uint64_t offered = 0;
  for (int step = 0; step < 2000 && offered <= wide; ++step) {
    flow.Read(1024 * 1024);
    offered = std::max(offered, OfferedWindow(flow.sender));
  }
  EXPECT_GT(offered, wide) << "the window stayed near the " << held << " bytes the held buffer offered";
}

// The limit is set while the reader takes all it can: what came while the
// buffer was large waits as backlog beyond the small buffer, and the reader
// takes it at once. Once it is read no more comes, however fast it was
// read: the small buffer holds, and what the sender may send is what it
// offers. A buffer the system went on sizing would grow again with every
// fast read, and the backlog would never end.
//
// Held to a few segments at least: on loopback a segment is 64 KiB, and a
// sender whose window holds no whole one sends only when its probe timer
// fires, which would hold it back whatever the receiver does.
TEST(TcpTuning, ABufferHeldMidFlowLeavesABacklogThatEndsWhereverTheReaderTakesIt) {
  constexpr std::size_t kSegments = 256 * 1024;
  Flow flow;
  flow.Start();
  for (int step = 0; step < 64; ++step) flow.Read(1024 * 1024);
  // The large buffer fills while nobody reads.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(flow.receiver.Tuning().HoldReceiveBuffer(kSegments));
  std::uint64_t early = 0;
  std::uint64_t late = 0;
  for (int step = 0; step < 100; ++step) {
    (step < 20 ? early : late) += flow.ReadBacklog(kSegments);
    flow.Read(kSegments / 4);
  }
  EXPECT_GT(early, 0u) << "what came while the buffer was large";
  EXPECT_EQ(late, 0u) << "the buffer grew again";
  const std::uint64_t segments = 2 * platform::ReadTcpReceiveSegment(flow.receiver.Descriptor());
  EXPECT_LE(OfferedWindow(flow.sender), 2 * kSegments + segments);
}

// An upload's socket lets little wait unsent behind what is on its way, so
// what the friend takes is what the figures count; without the mark the
// system would take megabytes for a reader that reads nothing.
TEST(TcpTuning, TheUnsentMarkKeepsWhatWaitsUnsentNearIt) {
  Flow flow;
  constexpr std::size_t kMark = 128 * 1024;
  ASSERT_TRUE(flow.sender.Tuning().HoldUnsentTo(kMark));
  const std::vector<char> block(64 * 1024, 'u');
  std::uint64_t written = 0;
  while (flow.sender.TrySend(block.data(), block.size()).status == SocketStatus::Ok) written += block.size();
  // Beside the mark, what fills the receiver's window may wait unacknowledged.
  const std::uint64_t waiting = *flow.sender.Tuning().Unacknowledged();
  EXPECT_GT(written, 0u);
  EXPECT_LT(waiting, 4 * kMark);
}

}  // namespace
