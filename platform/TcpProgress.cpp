/*
 * Reads single fields of the kernel's TCP_INFO, each only after checking that the returned length
 * covers it.
 */
#include "platform/TcpProgress.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace platform {

bool ReadTcpProgress(int fd, TcpProgress& progress) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  // Systems older than the window's field give a shorter description.
  if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return false;
  progress.acked = info.tcpi_bytes_acked;
  // With 1000 bytes acknowledged and a window of 500 the edge is 1500; if the window grows to 700
  // it moves to 1700 without a new acknowledgement.
  progress.edge = info.tcpi_bytes_acked + info.tcpi_snd_wnd;
  return true;
}

std::uint32_t ReadTcpReceiveSegment(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  // This field lies well before the window, so a shorter description can still hold it.
  if (length < offsetof(tcp_info, tcpi_rcv_mss) + sizeof info.tcpi_rcv_mss) return 0;
  return info.tcpi_rcv_mss;
}

}  // namespace platform
