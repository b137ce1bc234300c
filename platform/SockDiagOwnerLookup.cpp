/*
 * Finds the account at the other end of a TCP connection by asking the kernel over netlink. PeerOf
 * turns the two socket addresses into a tuple seen from the far end, Ask sends it on a fresh
 * netlink socket, and ParseReply turns the bytes that come back into an Answer. PeerOf then maps
 * that Answer to an account, to unknown or to unavailable with a reason. Lookups share only the
 * sequence counter.
 */
#include "platform/SockDiagOwnerLookup.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace platform {

namespace {

// The addresses of one end of a socket as the kernel's tuple holds them; v4
// addresses mapped into v6 are asked for as the v4 sockets they come from.
struct Address {
  int family = 0;
  // A v4 address takes the first four bytes and the rest stay zero.
  std::array<std::uint8_t, 16> bytes{};
  // Kept in network byte order, as in the socket address and in the kernel's messages.
  std::uint16_t port = 0;
};

std::optional<Address> AddressOf(const sockaddr_storage& storage) {
  Address address;
  if (storage.ss_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &storage, sizeof v4);
    address.family = AF_INET;
    std::memcpy(address.bytes.data(), &v4.sin_addr, sizeof v4.sin_addr);
    address.port = v4.sin_port;
    return address;
  }
  if (storage.ss_family != AF_INET6) return std::nullopt;
  sockaddr_in6 v6{};
  std::memcpy(&v6, &storage, sizeof v6);
  address.port = v6.sin6_port;
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    address.family = AF_INET;
    std::memcpy(address.bytes.data(), v6.sin6_addr.s6_addr + 12, 4);
  } else {
    address.family = AF_INET6;
    std::memcpy(address.bytes.data(), v6.sin6_addr.s6_addr, 16);
  }
  return address;
}

SockDiagOwnerLookup::Tuple TupleOf(const Address& source, const Address& destination) {
  SockDiagOwnerLookup::Tuple tuple;
  // One family stands for both ends, so the caller must have checked that they agree, as PeerOf
  // does.
  tuple.family = source.family;
  tuple.sourceAddress = source.bytes;
  tuple.sourcePort = source.port;
  tuple.destinationAddress = destination.bytes;
  tuple.destinationPort = destination.port;
  return tuple;
}

std::size_t AddressBytes(int family) { return family == AF_INET6 ? 16 : 4; }

bool SameAddress(const __be32 (&kernel)[4], const std::array<std::uint8_t, 16>& asked, int family) {
  return std::memcmp(kernel, asked.data(), AddressBytes(family)) == 0;
}

// The kernel answers with the socket's own family: a v6 socket connected to
// a v4 address (Java's and many runtimes' default) holds it mapped, while
// the other end asks in v4. Such a socket is compared as the v4 one it speaks as.
bool IsSocketAskedFor(const inet_diag_msg& socket, const SockDiagOwnerLookup::Tuple& asked) {
  // Both sides are in network byte order, so the ports compare without conversion.
  if (socket.id.idiag_sport != asked.sourcePort || socket.id.idiag_dport != asked.destinationPort) return false;
  if (socket.idiag_family == asked.family) {
    return SameAddress(socket.id.idiag_src, asked.sourceAddress, asked.family) &&
           SameAddress(socket.id.idiag_dst, asked.destinationAddress, asked.family);
  }
  // The one mixed pair accepted is a v6 socket for a v4 question. The reverse cannot match, since
  // AddressOf has already turned mapped addresses into v4 ones.
  if (socket.idiag_family != AF_INET6 || asked.family != AF_INET) return false;
  const auto mappedV4 = [](const __be32 (&kernel)[4], const std::array<std::uint8_t, 16>& v4) {
    in6_addr address{};
    std::memcpy(&address, kernel, sizeof address);
    return IN6_IS_ADDR_V4MAPPED(&address) && std::memcmp(address.s6_addr + 12, v4.data(), 4) == 0;
  };
  return mappedV4(socket.id.idiag_src, asked.sourceAddress) && mappedV4(socket.id.idiag_dst, asked.destinationAddress);
}

// The kind stays at its default, kFailed.
SockDiagOwnerLookup::Answer Failed(std::string error) {
  SockDiagOwnerLookup::Answer answer;
  answer.error = std::move(error);
  return answer;
}

std::string SystemError(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

ConnectionOwner Unavailable(std::string reason) {
  ConnectionOwner owner;
  owner.reason = std::move(reason);
  return owner;
}

ConnectionOwner Unknown() {
  ConnectionOwner owner;
  owner.kind = ConnectionOwner::Kind::kUnknown;
  return owner;
}

// Closes the netlink socket on every way out of a lookup.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  // A copy would close the same descriptor a second time, perhaps after its number had been given
  // to something else.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::uint32_t SockDiagOwnerLookup::OwnAccount() const { return geteuid(); }

ConnectionOwner SockDiagOwnerLookup::PeerOf(int connectedSocket) const {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localLength = sizeof local;
  socklen_t remoteLength = sizeof remote;
  if (getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
    return Unavailable(SystemError("getsockname", errno));
  }
  if (getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
    // Reset before it was looked at: nobody is left to answer.
    if (errno == ENOTCONN) return Unknown();
    return Unavailable(SystemError("getpeername", errno));
  }
  return PeerOf(local, remote);
}

ConnectionOwner SockDiagOwnerLookup::PeerOf(const sockaddr_storage& local, const sockaddr_storage& remote) const {
  const auto near = AddressOf(local);
  const auto far = AddressOf(remote);
  if (!near || !far) return Unavailable("not a TCP/IP socket");
  if (near->family != far->family) return Unavailable("the two ends are of different address families");
  const Answer peer = Ask(TupleOf(*far, *near));
  switch (peer.kind) {
    case Answer::Kind::kSocket: {
      // A listener found instead, or a socket without an inode, says nothing about the peer's
      // account, so its uid is not passed on.
      if (!peer.exact || peer.inode == 0) return Unknown();
      ConnectionOwner owner;
      owner.kind = ConnectionOwner::Kind::kAccount;
      owner.uid = peer.uid;
      return owner;
    }
    case Answer::Kind::kNoSocket: {
      // This end is there for certain; if the kernel cannot find it either, it cannot look sockets up at all.
      const Answer own = Ask(TupleOf(*near, *far));
      // Even an inexact match will do here, as it shows that the kernel can look sockets up.
      if (own.kind == Answer::Kind::kSocket) return Unknown();
      return Unavailable("the kernel finds no socket of the connection, not even this end" +
                         (own.error.empty() ? std::string() : " (" + own.error + ")"));
    }
    case Answer::Kind::kFailed:
      break;
  }
  // Reached only when the request itself failed; the other two kinds have returned above.
  return Unavailable(peer.error);
}

SockDiagOwnerLookup::Answer SockDiagOwnerLookup::Ask(const Tuple& tuple) const {
  // Shared by all threads, so that lookups running at once take different numbers.
  static std::atomic<std::uint32_t> sequences{0};
  const std::uint32_t sequence = ++sequences;
  const Descriptor netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.Get() < 0) return Failed(SystemError("no socket diagnostics (netlink)", errno));

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  // Counts header and request together: 16 and 56 bytes, so 72.
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<std::uint8_t>(tuple.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // All bits are set, so the request itself rules out no TCP state.
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = tuple.sourcePort;
  message.request.id.idiag_dport = tuple.destinationPort;
  // For v4 only the first of the four words is filled; the others stay zero from the
  // initialisation.
  std::memcpy(message.request.id.idiag_src, tuple.sourceAddress.data(), AddressBytes(tuple.family));
  std::memcpy(message.request.id.idiag_dst, tuple.destinationAddress.data(), AddressBytes(tuple.family));
  // Without "no cookie" the kernel compares a cookie of zeros and finds nothing.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  // The port id nl_pid stays 0, which addresses the kernel.
  kernel.nl_family = AF_NETLINK;
  if (sendto(netlink.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return Failed(SystemError("sending the netlink request", errno));
  }
  pollfd ready{netlink.Get(), POLLIN, 0};
  const int polled = poll(&ready, 1, static_cast<int>(kReplyWait.count()));
  if (polled < 0) return Failed(SystemError("waiting for the netlink reply", errno));
  if (polled == 0) return Failed("no netlink reply within " + std::to_string(kReplyWait.count()) + " ms");
  // One socket's answer is far smaller; a longer reply is cut and then refused as malformed.
  std::array<char, 8192> reply{};
  sockaddr_nl sender{};
  socklen_t senderLength = sizeof sender;
  // poll has reported the socket ready, and MSG_DONTWAIT keeps the read from blocking should
  // nothing be there after all.
  const ssize_t received = recvfrom(netlink.Get(), reply.data(), reply.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received < 0) return Failed(SystemError("reading the netlink reply", errno));
  // Port id 0 belongs to the kernel; a message from another process carries a different one and is
  // refused.
  if (senderLength < sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
    return Failed("a netlink reply that is not the kernel's");
  }
  return ParseReply(std::string_view(reply.data(), static_cast<std::size_t>(received)), sequence, tuple);
}

// Walks the messages in order and skips those with another sequence number or type; the first one
// that fits decides the answer.
SockDiagOwnerLookup::Answer SockDiagOwnerLookup::ParseReply(std::string_view reply, std::uint32_t sequence,
                                                            const Tuple& asked) {
  std::size_t offset = 0;
  while (reply.size() - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header{};
    // Headers and payloads are copied out, since the bytes of a string_view need not be aligned
    // for these structs.
    std::memcpy(&header, reply.data() + offset, sizeof header);
    const std::size_t left = reply.size() - offset;
    // The length must cover its own header and stay within what is left. Without the lower bound,
    // a length of 12 would wrap round when the 16 header bytes are taken off below.
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > left) {
      return Failed("a malformed netlink reply (a message of " + std::to_string(header.nlmsg_len) + " bytes in " +
                    std::to_string(left) + ")");
    }
    const std::string_view payload = reply.substr(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    if (header.nlmsg_seq == sequence && header.nlmsg_type == NLMSG_ERROR) {
      int error = 0;
      if (payload.size() < sizeof error) return Failed("a netlink error message without its error");
      std::memcpy(&error, payload.data(), sizeof error);
      // Not a failure but an answer: the kernel knows no such socket.
      if (error == -ENOENT) {
        Answer answer;
        answer.kind = Answer::Kind::kNoSocket;
        return answer;
      }
      if (error >= 0) return Failed("a netlink acknowledgement instead of the socket");
      // The smallest int has no positive counterpart, so negating it below would overflow.
      if (error == std::numeric_limits<int>::min()) return Failed("a netlink error out of range");
      return Failed(SystemError("the socket diagnostics refused the request", -error));
    }
    if (header.nlmsg_seq == sequence && header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      inet_diag_msg socket{};
      if (payload.size() < sizeof socket) return Failed("a socket diagnostics message cut short");
      std::memcpy(&socket, payload.data(), sizeof socket);
      Answer answer;
      answer.kind = Answer::Kind::kSocket;
      answer.uid = socket.idiag_uid;
      answer.inode = socket.idiag_inode;
      // The kernel may answer with a socket other than the one asked for, so its tuple is compared
      // again.
      answer.exact = IsSocketAskedFor(socket, asked);
      return answer;
    }
    // Messages start at multiples of four: one of 70 bytes is followed by the next at 72. The last
    // may lack its padding, and stepping past the end would make the unsigned size in the loop
    // condition wrap round.
    const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= left) break;
    offset += step;
  }
  return Failed("no answer in the netlink reply");
}

}  // namespace platform
