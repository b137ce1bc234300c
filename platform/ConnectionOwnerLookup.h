#pragma once
// Which account holds the other end of a loopback TCP connection. The pages'
// port is open to every account on the machine; the web server asks this at
// each accept so that it serves the user's own account only. Linux answers
// through its socket diagnostics (SockDiagOwnerLookup); tests give answers
// of their own.
#include <cstdint>
#include <string>

namespace platform {

struct ConnectionOwner {
  enum class Kind {
    // A socket that a process of the account `uid` holds open.
    kAccount,
    // No process holds the other end now (it closed or reset the connection,
    // or it is not on this machine): no account can read an answer.
    kUnknown,
    // The system cannot tell here (no socket diagnostics in a sandbox, an
    // error, no answer in time); `reason` says why.
    kUnavailable,
  };
  Kind kind = Kind::kUnavailable;
  std::uint32_t uid = 0;
  std::string reason;
};

class ConnectionOwnerLookup {
 public:
  virtual ~ConnectionOwnerLookup() = default;
  // The account this process runs as (its effective uid), the one owners are compared with.
  virtual std::uint32_t OwnAccount() const = 0;
  // The owner of the other end of a connected TCP socket. Safe from any
  // thread; blocks for at most a short bounded time.
  virtual ConnectionOwner PeerOf(int connectedSocket) const = 0;
};

}  // namespace platform
