#pragma once
// Holding back, in the system, the connections to a listening socket that
// have sent nothing: the server is handed a connection when its first bytes
// come, or once the hold has passed. A browser's request comes with its
// connection, so idle connections (a flood of them, or a browser's
// preconnects) cost the server neither a descriptor nor a place while held,
// and a page load's connection reaches the server with its request in it.
// On Linux: TCP_DEFER_ACCEPT, which counts the hold in the steps of its
// handshake's retransmissions and so rounds it up (5 s becomes 7 s).
#include <chrono>
#include <string>

namespace platform {

struct SilentConnectionHold {
  bool ok = false;
  // The hold in force, as the system rounded it.
  std::chrono::seconds held{0};
  // When not ok: what failed and why.
  std::string error;
};

SilentConnectionHold HoldSilentConnections(int listeningSocket, std::chrono::seconds hold);

}  // namespace platform
