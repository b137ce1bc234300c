#pragma once
// The owner of a loopback connection's other end, from Linux's socket
// diagnostics: one NETLINK_SOCK_DIAG request (inet_diag_req_v2) for the
// exact four-tuple of that end, which any account may send, answered with
// the socket's uid and inode (what `ss -e` shows). A socket that no process
// holds any more (closed and lingering, time-wait) has inode 0, and the
// kernel gives uid 0 for time-wait sockets, so only a socket with an inode
// counts as an account's. When the other end is not found, the near end is
// asked too: where the kernel lacks its TCP diagnostics it finds no socket
// at all, which is "unavailable", not "unknown".
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ConnectionOwnerLookup.h"

namespace platform {

class SockDiagOwnerLookup final : public ConnectionOwnerLookup {
 public:
  // How long a lookup waits for the kernel's reply (it is there as soon as the request is sent).
  static constexpr std::chrono::milliseconds kReplyWait{250};

  // A TCP socket as the kernel looks it up: its own address and port
  // (source) and its peer's (destination), both in network byte order.
  struct Tuple {
    int family = 0;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> sourceAddress{};
    std::array<std::uint8_t, 16> destinationAddress{};
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
  };
  // What one reply of the kernel says of the socket asked for.
  struct Answer {
    enum class Kind { kSocket, kNoSocket, kFailed };
    Kind kind = Kind::kFailed;
    std::uint32_t uid = 0;
    // 0 when no process holds the socket any more.
    std::uint32_t inode = 0;
    // The socket found has the four-tuple asked for (not a listener the kernel fell back on).
    bool exact = false;
    std::string error;
  };

  std::uint32_t OwnAccount() const override;
  ConnectionOwner PeerOf(int connectedSocket) const override;
  // The owner of the socket at `remote` whose peer is `local`.
  ConnectionOwner PeerOf(const sockaddr_storage& local, const sockaddr_storage& remote) const;

  // Reads the kernel's reply to the request with this sequence number. Any
  // bytes give an answer; nothing past them is read.
  static Answer ParseReply(std::string_view reply, std::uint32_t sequence, const Tuple& asked);

 private:
  // One request and its reply, on a netlink socket of its own.
  Answer Ask(const Tuple& tuple) const;
};

}  // namespace platform
