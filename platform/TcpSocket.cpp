/*
 * Connects, reads, writes and drains one non-blocking TCP connection. Reads and writes go through
 * Persist, which tries the system call first and turns to Wait only when it would block. Wait and
 * Drain compare successive looks at what the peer has taken; PeerTook notes the time of the last
 * take, from which Until moves an answer's deadline. A descriptor comes in through Own and goes
 * out through Release, which keep the state shared with the stopper in step with it.
 */
#include "platform/TcpSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/Env.h"
#include "platform/MoveExactly.h"
#include "platform/TcpProgress.h"

namespace platform {

namespace {

SocketResult Status(SocketStatus status, int error = 0) {
  SocketResult result;
  result.status = status;
  result.error = error;
  return result;
}

bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Small frames of the exchange (a request, a reply, an offset) go out at
// once instead of waiting for the peer's acknowledgement of the last one.
void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int ResolverError(int code) {
  switch (code) {
    // errno still holds getaddrinfo's error, because Connect calls this straight after it.
    case EAI_SYSTEM:
      return errno;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_AGAIN:
    case EAI_ADDRFAMILY:
      return kErrorHostNotFound;
    case EAI_MEMORY:
      return ENOMEM;
  }
  return kErrorResolverFailed;
}

}  // namespace

TcpSocket::~TcpSocket() { Release(true); }

// The stopper travels with the descriptor, so copies handed out earlier still stop this connection
// in its new place. The source gets a fresh one; if both shared the state, one stop would end both
// sockets.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : m_fd(other.m_fd),
      m_stopper(other.m_stopper),
      m_waitLimit(other.m_waitLimit),
      m_written(other.m_written),
      m_takenAt(other.m_takenAt) {
  other.m_fd = -1;
  other.m_stopper = SocketStopper();
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    // The connection held so far is reset first, or its descriptor would leak when m_fd is
    // overwritten.
    Release(true);
    m_fd = other.m_fd;
    m_stopper = other.m_stopper;
    m_waitLimit = other.m_waitLimit;
    m_written = other.m_written;
    m_takenAt = other.m_takenAt;
    other.m_fd = -1;
    other.m_stopper = SocketStopper();
  }
  return *this;
}

// Takes ownership in every case: on failure the descriptor is closed and the returned socket is
// not open, so callers check IsOpen instead of closing it themselves.
TcpSocket TcpSocket::Adopt(int fd) {
  TcpSocket socket;
  if (fd < 0) return socket;
  if (!MakeNonBlocking(fd)) {
    close(fd);
    return socket;
  }
  SetNoDelay(fd);
  socket.Own(fd);
  return socket;
}

// Attaching comes first, so a stop that was asked before the descriptor existed still counts: the
// descriptor is closed and the socket stays as it was. The byte count and the time of the last
// take start anew, as they describe one connection only.
bool TcpSocket::Own(int fd) {
  if (!m_stopper.Attach(fd)) {
    close(fd);
    return false;
  }
  m_fd = fd;
  m_written = 0;
  m_takenAt = Clock::time_point::min();
  return true;
}

void TcpSocket::Release(bool reset) {
  if (m_fd < 0) return;
  // Must precede close: once the number is closed the system may give it to another file, and a
  // late stop would shut that one down.
  m_stopper.Detach();
  if (reset) {
    // Lingering for zero seconds makes close discard unsent data and send a reset.
    const linger abort{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else {
    shutdown(m_fd, SHUT_RDWR);
  }
  close(m_fd);
  m_fd = -1;
}

void TcpSocket::Close() { Release(false); }

void TcpSocket::Reset() { Release(true); }

// Polls in rounds until the socket is ready, stopped or out of time. Two limits run side by side:
// the deadline, read from the environment's clock, and the wait limit, counted in waited.
SocketResult TcpSocket::Wait(WaitFor what, Deadline deadline) {
  // Time spent in polls that ended unready: the wait limit holds in real
  // time even where the environment's clock stands still (a test's).
  std::chrono::milliseconds waited{0};
  // A write's wait ends once little enough waits unsent (the mark
  // TcpTuning::HoldUnsentTo sets), a read's when the peer answers; a peer
  // held to a low rate can take longer than the wait limit for either while
  // it takes data all the time. Only a peer that takes nothing is silent.
  Taking taking = m_written > 0 ? Look() : Taking{};
  const auto events = static_cast<short>(what == WaitFor::Read ? POLLIN : POLLOUT);
  for (int polls = 0;; ++polls) {
    if (IsStopped()) return Status(SocketStatus::Stopped);
    if (m_fd < 0) return Status(SocketStatus::Failed, EBADF);
    // Worked out anew each round, because a take seen in the last round may have moved the
    // deadline on.
    const auto left = Until(deadline) - GetEnv().SteadyNow();
    if (left <= Clock::duration::zero()) return Status(SocketStatus::TimedOut);
    // The first polls do not sleep; after them the time-out is rounded up,
    // so a wait never turns into an endless busy loop of zero time-outs.
    const auto limit = polls < kSpinPolls
                           ? std::chrono::milliseconds{0}
                           : std::min(m_waitLimit - waited, std::chrono::ceil<std::chrono::milliseconds>(left));
    // With 1.2 ms left and the wait limit hardly used, rounds 0 to 39 poll with 0 ms and round 40
    // sleeps for up to 2 ms.
    pollfd entry{m_fd, events, 0};
    // The cap keeps a very long limit within poll's int argument.
    const int ready = poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(limit.count(), 1 << 30)));
    // A stop shuts the descriptor down, which poll shows as ready, so the flag is tested before
    // the result; otherwise Wait would answer Ok.
    if (IsStopped()) return Status(SocketStatus::Stopped);
    if (ready > 0) return Status(SocketStatus::Ok);
    if (ready == 0) {
      waited += limit;
      // Not after the polls that do not sleep: one look a sleep is enough.
      if (taking.known && limit.count() > 0 && PeerTook(taking)) waited = std::chrono::milliseconds{0};
      if (waited >= m_waitLimit) return Status(SocketStatus::TimedOut);
    } else if (errno != EINTR) {
      return Status(SocketStatus::Failed, errno);
    }
  }
}

// Takes one reading for PeerTook to compare. Where only the send queue is known, edge stays 0 in
// each look, and growth of acked alone decides.
TcpSocket::Taking TcpSocket::Look() const {
  Taking taking;
  TcpProgress progress;
  if (ReadTcpProgress(m_fd, progress)) {
    taking.acked = progress.acked;
    taking.edge = progress.edge;
    taking.known = true;
    return taking;
  }
  // An older system: what left the send queue.
  const std::optional<std::uint64_t> unacknowledged = Tuning().Unacknowledged();
  if (!unacknowledged) return taking;
  // With 1000 bytes written and 300 unacknowledged the peer has taken 700. The min keeps the
  // unsigned subtraction from wrapping if the queue reports more than was written.
  taking.acked = m_written - std::min(m_written, *unacknowledged);
  taking.known = true;
  return taking;
}

bool TcpSocket::PeerTook(Taking& last) {
  const Taking now = Look();
  if (!now.known) return false;
  const bool took = now.acked > last.acked || now.edge > last.edge;
  // The new look replaces the old one even without progress, so each comparison covers just the
  // time since the last look.
  last = now;
  if (took) m_takenAt = GetEnv().SteadyNow();
  return took;
}

TcpSocket::Clock::time_point TcpSocket::Until(Deadline deadline) const {
  // While the peer still reads what came before, it cannot answer yet.
  if (!deadline.IsForAnswer() || m_takenAt == Clock::time_point::min()) return deadline.at;
  // With a deadline at 30 s, a wait limit of 20 s and the last take at 25 s, the wait may run
  // until 45 s; a last take at 5 s leaves it at 30 s.
  return std::max(deadline.at, m_takenAt + m_waitLimit);
}

SocketResult TcpSocket::Drain(Deadline deadline) {
  // No event says that the queue ran empty: it is looked at every slice,
  // and an error or the peer's end shows in poll at once.
  constexpr std::chrono::milliseconds kSlice{50};
  std::chrono::milliseconds waited{0};
  Taking taking = Look();
  for (;;) {
    if (IsStopped()) return Status(SocketStatus::Stopped);
    if (m_fd < 0) return Status(SocketStatus::Failed, EBADF);
    if (Tuning().Unacknowledged().value_or(0) == 0) return Status(SocketStatus::Ok);
    const auto left = Until(deadline) - GetEnv().SteadyNow();
    if (left <= Clock::duration::zero()) return Status(SocketStatus::TimedOut);
    // The shortest of the three counts: with 19,980 of 20,000 ms waited, the next slice is 20 ms
    // rather than 50.
    const auto limit = std::min({kSlice, m_waitLimit - waited, std::chrono::ceil<std::chrono::milliseconds>(left)});
    // No events are asked for; poll reports errors and hang-ups regardless, while incoming data
    // does not wake it.
    pollfd entry{m_fd, 0, 0};
    const int ready = poll(&entry, 1, static_cast<int>(limit.count()));
    if (IsStopped()) return Status(SocketStatus::Stopped);
    if (ready > 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
        return Status(SocketStatus::Failed, error);
      }
      if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) return Status(SocketStatus::Closed);
    } else if (ready < 0 && errno != EINTR) {
      return Status(SocketStatus::Failed, errno);
    }
    waited += limit;
    if (taking.known && PeerTook(taking)) waited = std::chrono::milliseconds{0};
    if (waited >= m_waitLimit) return Status(SocketStatus::TimedOut);
  }
}

SocketResult TcpSocket::ConnectOne(const void* address, unsigned length, int family, Clock::time_point deadline) {
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status(SocketStatus::Failed, errno);
  // Owned before connect starts, so that a stop from another thread can reach the descriptor and
  // wake the wait below.
  if (!Own(fd)) return Status(SocketStatus::Stopped);
  SetNoDelay(fd);
  if (connect(fd, static_cast<const sockaddr*>(address), length) == 0) return Status(SocketStatus::Ok);
  // After either error the connection attempt goes on in the background, and its end shows as the
  // socket becoming writable.
  if (errno != EINPROGRESS && errno != EINTR) {
    // Kept before Reset, whose system calls may change errno.
    const int error = errno;
    Reset();
    return Status(SocketStatus::Failed, error);
  }
  SocketResult waited = Wait(WaitFor::Write, Deadline::Fixed(deadline));
  if (waited.ok()) {
    // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded, for
    // example 0 or ECONNREFUSED.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) return waited;
    waited = Status(SocketStatus::Failed, error);
  }
  Reset();
  return waited;
}

SocketResult TcpSocket::Connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  // Drops a connection still open from before. A stop is not undone by this: a stopped socket
  // cannot connect again.
  Reset();
  if (IsStopped()) return Status(SocketStatus::Stopped);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) return Status(SocketStatus::Failed, ResolverError(resolved));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  // Stands only if the list holds no address; otherwise the last attempt's result replaces it.
  SocketResult result = Status(SocketStatus::Failed, EHOSTUNREACH);
  for (const addrinfo* address = found; address; address = address->ai_next) {
    result = ConnectOne(address->ai_addr, address->ai_addrlen, address->ai_family, deadline);
    // Only Failed leads on to the next address, as when the first one refuses the connection.
    if (result.ok() || result.status == SocketStatus::Stopped || result.status == SocketStatus::TimedOut) break;
  }
  return result;
}

// Needs n above 0: recv also returns 0 for an empty request, which would read as Closed.
SocketResult TcpSocket::TryReceive(void* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = recv(m_fd, buffer, n, 0);
    if (got > 0) {
      SocketResult result;
      result.bytes = static_cast<std::size_t>(got);
      return result;
    }
    if (got == 0) return Status(SocketStatus::Closed);
    if (errno == EINTR) continue;
    return Status(errno == EAGAIN || errno == EWOULDBLOCK ? SocketStatus::WouldBlock : SocketStatus::Failed, errno);
  }
}

SocketResult TcpSocket::TrySend(const void* buffer, std::size_t n) {
  for (;;) {
    const ssize_t sent = send(m_fd, buffer, n, MSG_NOSIGNAL);
    if (sent >= 0) {
      // Counts what the system accepted, not what the peer has. Wait looks at the peer's progress
      // only once this is above 0.
      m_written += static_cast<std::uint64_t>(sent);
      SocketResult result;
      result.bytes = static_cast<std::size_t>(sent);
      return result;
    }
    if (errno == EINTR) continue;
    return Status(errno == EAGAIN || errno == EWOULDBLOCK ? SocketStatus::WouldBlock : SocketStatus::Failed, errno);
  }
}

// Repeats a try until it moves bytes or fails, waiting while the socket is not ready.
template <class Try>
SocketResult TcpSocket::Persist(WaitFor what, Deadline deadline, Try attempt) {
  for (;;) {
    if (IsStopped()) return Status(SocketStatus::Stopped);
    SocketResult tried = attempt();
    if (tried.status != SocketStatus::WouldBlock) {
      // A stop's shutdown makes recv report the end and send fail, so such a result is turned into
      // Stopped. Bytes that did move are still returned.
      if (!tried.ok() && IsStopped()) return Status(SocketStatus::Stopped);
      return tried;
    }
    // Each wait has a wait limit of its own, while the deadline is passed on unchanged and bounds
    // them together.
    const SocketResult waited = Wait(what, deadline);
    if (!waited.ok()) return waited;
  }
}

SocketResult TcpSocket::ReadSome(void* buffer, std::size_t n, Deadline deadline) {
  return Persist(WaitFor::Read, deadline, [&] { return TryReceive(buffer, n); });
}

SocketResult TcpSocket::ReadExactly(void* buffer, std::size_t n, Deadline deadline) {
  auto* bytes = static_cast<char*>(buffer);
  // With n 10 and 4 bytes done, the step reads at most 6 bytes to bytes + 4, so it cannot run past
  // the buffer.
  return MoveExactly<SocketResult>(n, [&](std::size_t done) { return ReadSome(bytes + done, n - done, deadline); });
}

SocketResult TcpSocket::WriteSome(const void* buffer, std::size_t n, Deadline deadline) {
  return Persist(WaitFor::Write, deadline, [&] { return TrySend(buffer, n); });
}

SocketResult TcpSocket::WriteAll(const void* buffer, std::size_t n, Deadline deadline) {
  const auto* bytes = static_cast<const char*>(buffer);
  return MoveExactly<SocketResult>(n, [&](std::size_t done) { return WriteSome(bytes + done, n - done, deadline); });
}

// Asks the system rather than remembering a number, so after a bind to port 0 it gives the port
// that was chosen. Ports are stored in network byte order, hence ntohs.
std::uint16_t TcpSocket::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

}  // namespace platform
