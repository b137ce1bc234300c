#pragma once
// What the peer of a TCP connection has taken of what this side sent, as
// the system tells (TCP_INFO): the bytes it acknowledged, and the right edge
// of the window it offers (acknowledged plus window), which moves on when
// the peer's program reads what its own buffers held, also after every
// byte of ours was acknowledged. Either growing means that the peer takes
// data.
//
// Its own file: the system's full description of TCP_INFO (linux/tcp.h)
// clashes with the C library's shorter one (netinet/tcp.h).
#include <cstdint>

namespace platform {

struct TcpProgress {
  std::uint64_t acked = 0;
  std::uint64_t edge = 0;
};

// False when the descriptor is no TCP socket or the system says too little.
bool ReadTcpProgress(int fd, TcpProgress& progress);

// The size of the largest segment the peer sends, as this side has seen
// them; 0 when the system cannot tell.
std::uint32_t ReadTcpReceiveSegment(int fd);

}  // namespace platform
