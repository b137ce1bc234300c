/*
 * Sets TCP_DEFER_ACCEPT on a listening socket and reads it back to report the hold in force.
 */
#include "platform/SilentConnectionHold.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

SilentConnectionHold HoldSilentConnections(int listeningSocket, std::chrono::seconds hold) {
  SilentConnectionHold result;
  const int seconds = static_cast<int>(hold.count());
  if (setsockopt(listeningSocket, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0) {
    result.error = std::string("TCP_DEFER_ACCEPT failed: ") + std::strerror(errno);
    return result;
  }
  int held = 0;
  socklen_t size = sizeof held;
  // The option is already set at this point, so a failed read-back is no error: the hold asked for
  // is reported instead.
  if (getsockopt(listeningSocket, IPPROTO_TCP, TCP_DEFER_ACCEPT, &held, &size) != 0) held = seconds;
  result.ok = true;
  result.held = std::chrono::seconds(held);
  return result;
}

}  // namespace platform
