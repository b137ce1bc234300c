#pragma once
// One TCP connection of the peer transfers, and the one place where their
// waits happen.
//
// A TcpSocket owns its descriptor from the moment it exists until Close,
// Reset or its destructor (which resets: a connection dropped on the way out
// of a failure is reset, not drained). The descriptor is non-blocking
// throughout; whoever needs it ready waits through Wait, which polls it
// (poll, never select, which cannot take descriptors above 1023) for at
// most the wait limit (20 s unless set otherwise), and never past the
// caller's deadline, measured on the environment's steady clock
// (platform/Env.h). A wait that ends with the socket ready starts the next
// one's limit afresh. Whatever the wait is for, a peer that still takes
// what this side sent is not silent: a friend held to a low rate may need
// minutes to read what the two sides' buffers hold before it can answer or
// make room, so every time the peer is seen taking data
// (platform/TcpProgress.h) the limit starts again, and a deadline for the
// peer's answer (platform/Deadline.h) does not pass within a wait limit of
// it. Only a peer that takes nothing for the wait limit times out. Before it
// sleeps, a wait polls without sleeping a few dozen times: a peer on the
// same machine or network answers a small request within that time (a
// session of small files waits for one such answer a file), and putting
// the thread to sleep and waking it takes longer than the answer itself (a
// loopback round trip of 4 bytes on a shared virtual machine: 35 us with
// sleeping waits, 16 us with these polls first).
//
// Threads: the socket belongs to one thread at a time, which connects,
// reads, writes and closes it. Any thread may hold its stopper
// (SocketStopper) and stop it: a connect, wait, read or write in progress
// then returns Stopped at once, and so does every later one.
//
// TLS runs over it (transfer/TlsSocket.h): the TLS layer moves its bytes
// with TrySend and TryReceive, and waits through Wait.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Deadline.h"
#include "platform/SocketStopper.h"
#include "platform/TcpTuning.h"

namespace platform {

enum class SocketStatus {
  Ok,
  TimedOut,    // the wait limit or the deadline passed first
  Stopped,     // the stopper was used
  Closed,      // the peer ended the connection
  Failed,      // the system refused; error holds errno
  WouldBlock,  // TrySend, TryReceive: the socket is not ready
};

// Failures of name resolution, beside the errno values of SocketResult::error.
inline constexpr int kErrorHostNotFound = -1;    // no such host
inline constexpr int kErrorResolverFailed = -2;  // the resolver failed for good

struct SocketResult {
  SocketStatus status = SocketStatus::Ok;
  int error = 0;          // errno (or kError*), for Failed
  std::size_t bytes = 0;  // moved by a read or write
  bool ok() const { return status == SocketStatus::Ok; }
};

enum class WaitFor { Read, Write };

class TcpSocket {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultWaitLimit{20000};
  // Polls that do not sleep, at the start of each wait: some tens of
  // microseconds, counted rather than timed, so a wait's length never
  // depends on the environment's clock, which tests hold still.
  static constexpr int kSpinPolls = 40;

  // Not connected yet; its stopper works already.
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Takes over a connected descriptor (an accepted one), making it
  // non-blocking. A descriptor that cannot be made so is closed, and so is
  // one whose stopper is stopped already; the socket is then not open.
  static TcpSocket Adopt(int fd);

  // Connects to a host (a name or an address literal) and port, trying each
  // of its addresses until one answers. Names are resolved by the system's
  // resolver, whose own limits bound that step; the connects themselves are
  // bounded by the wait limit and the deadline.
  SocketResult Connect(const std::string& host, std::uint16_t port, Clock::time_point deadline);

  // Waits until the descriptor is readable or writable (an error or hang-up
  // counts as ready: the next call on it reports it).
  SocketResult Wait(WaitFor what, Deadline deadline);

  // Plain bytes, before TLS: some bytes (at least one), exactly n, or all of them.
  SocketResult ReadSome(void* buffer, std::size_t n, Deadline deadline);
  SocketResult ReadExactly(void* buffer, std::size_t n, Deadline deadline);
  SocketResult WriteAll(const void* buffer, std::size_t n, Deadline deadline);

  // One send or receive without waiting, for a layer that waits for itself
  // (TLS): some bytes, WouldBlock, Closed (a receive at the end), Failed.
  // Sends never raise SIGPIPE.
  SocketResult TrySend(const void* buffer, std::size_t n);
  SocketResult TryReceive(void* buffer, std::size_t n);

  // Ends the connection in order: what was written is still delivered, then
  // the end. Reset ends it at once (the peer sees a reset). Both leave the
  // socket closed; neither waits.
  void Close();
  void Reset();

  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }
  SocketStopper Stopper() const { return m_stopper; }
  bool IsStopped() const { return m_stopper.IsStopped(); }

  void SetWaitLimit(std::chrono::milliseconds limit) { m_waitLimit = limit; }
  std::chrono::milliseconds WaitLimit() const { return m_waitLimit; }

  // The local port (0 when not bound).
  std::uint16_t LocalPort() const;

  // Bytes handed to the connection so far.
  std::uint64_t Written() const { return m_written; }
  // How the connection uses the system's buffers (platform/TcpTuning.h).
  TcpTuning Tuning() const { return TcpTuning(m_fd); }
  // Waits until the peer has taken everything written (Ok), the connection
  // failed or ended, or the peer took nothing for the wait limit or the
  // deadline passed (TimedOut; a deadline for the answer moves on while the peer takes data).
  SocketResult Drain(Deadline deadline);

 private:
  friend class TcpListener;

  // Takes the descriptor (already non-blocking) into this socket.
  bool Own(int fd);
  void Release(bool reset);
  SocketResult WriteSome(const void* buffer, std::size_t n, Deadline deadline);
  template <class Try>
  SocketResult Persist(WaitFor what, Deadline deadline, Try attempt);
  SocketResult ConnectOne(const void* address, unsigned length, int family, Clock::time_point deadline);
  // What the peer has taken so far (platform/TcpProgress.h); where the
  // system cannot tell, what left the send queue.
  struct Taking {
    std::uint64_t acked = 0;
    std::uint64_t edge = 0;
    bool known = false;
  };
  Taking Look() const;
  // Looks again: true when the peer took data since `last` (then kept as
  // the moment of the last take, see Until), which becomes the new look.
  bool PeerTook(Taking& last);
  // The caller's deadline, or later while the peer takes data.
  Clock::time_point Until(Deadline deadline) const;

  int m_fd = -1;
  SocketStopper m_stopper;
  std::chrono::milliseconds m_waitLimit = kDefaultWaitLimit;
  std::uint64_t m_written = 0;
  // The last time a wait saw the peer take data (the environment's steady clock).
  Clock::time_point m_takenAt = Clock::time_point::min();
};

}  // namespace platform
