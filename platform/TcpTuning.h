#pragma once
// How one transfer connection uses the system's buffers, apart from its
// waits (platform/TcpSocket.h): how much the sending side lets wait in the
// system unsent, what it has not seen taken yet, and the window the
// receiving side offers.
//
// A speed limit is about what crosses the network. A download held to a
// limit keeps a receive buffer of about what the limit moves in a second,
// so the friend's own queue keeps the rest (where the friend sees it go),
// and the friend hears as often as the downloader reads: the system offers
// a new window after every few segments read from a small buffer, where a
// large one waits for a sixteenth of itself. A fixed size also ends the
// system's own sizing of the buffer; when the limit goes, the buffer is
// made large, its window as wide as TCP allows, and the system sizes it
// again, so the connection grows as fast as a new one. What came before the
// buffer was made small (a limit set mid-file) has crossed the network
// already: the backlog beyond the small buffer, which the downloader may
// read at once.
//
// A view of the socket's descriptor, for the thread that owns the socket.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

class TcpTuning {
 public:
  explicit TcpTuning(int fd) : m_fd(fd) {}

  // Sending. The system takes writes only while less than bytes waits to go
  // out beyond what is on its way: the rest waits in the program.
  bool HoldUnsentTo(std::size_t bytes);
  // Bytes written that the peer has not acknowledged yet; nothing when the
  // system cannot tell.
  std::optional<std::uint64_t> Unacknowledged() const;

  // Receiving. A receive buffer of about bytes (the system keeps twice as
  // much, for its bookkeeping), no longer sized by the system.
  bool HoldReceiveBuffer(std::size_t bytes);
  // A large buffer and the widest window again, and the system's own sizing
  // of the buffer where the system can take it up again (from 5.14 on; older
  // ones keep the large buffer fixed). False when any of it was refused.
  bool ReleaseReceiveBuffer();
  // Of the bytes the system holds for the reader, those beyond what a
  // buffer held to `bytes` keeps (with two segments to spare); 0 when none,
  // or when the system cannot tell.
  std::uint64_t BacklogBeyond(std::size_t bytes) const;

 private:
  int m_fd;
};

}  // namespace platform
