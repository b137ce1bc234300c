#include "platform/TcpTuning.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/TcpProgress.h"

// Systems from 5.14 on; older ones refuse it.
#ifndef SO_BUF_LOCK
#define SO_BUF_LOCK 72
#endif

namespace platform {

namespace {

// The largest window TCP can offer (65535 scaled by 2^14).
constexpr int kWidestWindow = 65535 << 14;
// A buffer for a fast connection; the system caps it at twice its rmem_max
// (416 KiB on a stock system), and sizes it from there where it may.
constexpr int kLargeBuffer = 4 * 1024 * 1024;

bool SetInt(int fd, int level, int name, int value) {
  return fd >= 0 && setsockopt(fd, level, name, &value, sizeof value) == 0;
}

int Clamp(std::size_t bytes) { return static_cast<int>(std::min<std::size_t>(bytes, kWidestWindow)); }

}  // namespace

bool TcpTuning::HoldUnsentTo(std::size_t bytes) { return SetInt(m_fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, Clamp(bytes)); }

std::optional<std::uint64_t> TcpTuning::Unacknowledged() const {
  int bytes = 0;
  if (m_fd < 0 || ioctl(m_fd, SIOCOUTQ, &bytes) != 0 || bytes < 0) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

bool TcpTuning::HoldReceiveBuffer(std::size_t bytes) { return SetInt(m_fd, SOL_SOCKET, SO_RCVBUF, Clamp(bytes)); }

bool TcpTuning::ReleaseReceiveBuffer() {
  // The size first: it fixes the buffer again, which the lock's end undoes.
  // The window stayed where the small buffer put it; it goes too.
  const bool large = SetInt(m_fd, SOL_SOCKET, SO_RCVBUF, kLargeBuffer);
  const bool sized = SetInt(m_fd, SOL_SOCKET, SO_BUF_LOCK, 0);
  return SetInt(m_fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, kWidestWindow) && large && sized;
}

std::uint64_t TcpTuning::BacklogBeyond(std::size_t bytes) const {
  int held = 0;
  if (m_fd < 0 || ioctl(m_fd, SIOCINQ, &held) != 0 || held <= 0) return 0;
  // The system keeps twice what it was asked for, and may take a segment
  // more: on loopback one is 64 KiB, more than a low limit's whole buffer.
  const std::uint64_t allowed = 2 * (bytes + static_cast<std::uint64_t>(ReadTcpReceiveSegment(m_fd)));
  const auto waiting = static_cast<std::uint64_t>(held);
  return waiting > allowed ? waiting - allowed : 0;
}

}  // namespace platform
