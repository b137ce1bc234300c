#pragma once
// Blocking reads and writes of whole buffers on a socket, and its peer's
// user id. A read or write that the socket's time limit ends fails.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace platform {

bool ReadFully(int fd, void* buffer, std::size_t size);
bool WriteFully(int fd, std::string_view bytes);
// The uid of the process at the other end of a Unix-domain socket.
bool PeerUid(int fd, uid_t& uid);
// Receive and send time limits of a socket.
bool SetSocketTimeouts(int fd, std::chrono::milliseconds limit);

}  // namespace platform
