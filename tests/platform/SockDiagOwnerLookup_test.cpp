// The owner of a loopback connection's other end, as the kernel's socket
// diagnostics tell it: this process's account for its own connections,
// another account's for a connection that account made, and unknown where
// no process holds the other end. Replies are read within their bytes,
// whatever they hold.
#include "platform/SockDiagOwnerLookup.h"

#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "tests/support/OtherAccount.h"

namespace {

using platform::ConnectionOwner;
using platform::SockDiagOwnerLookup;

// Port 0 asks the kernel to pick a free port when the address is bound.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// PeerOf takes its two addresses in the storage type that fits each family; the bytes after the
// IPv4 address stay zero.
sockaddr_storage Storage(const sockaddr_in& address) {
  sockaddr_storage storage{};
  std::memcpy(&storage, &address, sizeof address);
  return storage;
}

// A listening socket on 127.0.0.1 and the connections made to it, in plain system calls.
class Listener {
 public:
  // Binding to port 0 avoids a clash with whatever else runs on the machine, and getsockname then
  // reads back the port that the kernel chose.
  Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog, the kernel completes a connection before it is accepted. That is why a test
    // can call Connect and then Accept on one thread without a deadlock.
    EXPECT_EQ(listen(m_fd, 8), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
  }
  ~Listener() { close(m_fd); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t Port() const { return m_port; }
  // The caller owns the returned descriptor and closes it.
  int Connect() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(m_port);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
  }
  // From an IPv6 socket, to the listener's address mapped into IPv6, as Java and many runtimes connect.
  int ConnectMapped() const {
    // Only the client's end is an IPv6 socket; the accepted end is still IPv4, as the listener is.
    // The two ends of one connection thus differ in family.
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(m_port);
    EXPECT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
  }
  // Waits without a time limit, so call it only once a connection has been made.
  int Accept() const { return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// Comparing names instead of enum values makes a failed expectation print a word.
std::string KindName(ConnectionOwner::Kind kind) {
  switch (kind) {
    case ConnectionOwner::Kind::kAccount:
      return "account";
    case ConnectionOwner::Kind::kUnknown:
      return "unknown";
    case ConnectionOwner::Kind::kUnavailable:
      return "unavailable";
  }
  return "?";
}

// Whether this process's socket is IPv4 or IPv6 speaking to the IPv4 listener.
TEST(SockDiagOwnerLookup, BothEndsOfThisProcesssConnectionAreItsOwnAccount) {
  const SockDiagOwnerLookup lookup;
  EXPECT_EQ(lookup.OwnAccount(), geteuid());
  const Listener listener;
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "an IPv6 socket to ::ffff:127.0.0.1" : "an IPv4 socket");
    const int client = mapped ? listener.ConnectMapped() : listener.Connect();
    const int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    // Asking from the accepted end looks up the client's socket, and asking from the client's end
    // looks up the accepted one, so both directions are covered.
    for (const int end : {accepted, client}) {
      const ConnectionOwner owner = lookup.PeerOf(end);
      EXPECT_EQ(KindName(owner.kind), "account") << owner.reason;
      EXPECT_EQ(owner.uid, geteuid());
    }
    close(client);
    close(accepted);
  }
}

TEST(SockDiagOwnerLookup, AConnectionMadeByAnotherAccountShowsThatAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (CI runs as root)";
  const Listener listener;
  // Two pipes keep parent and child in step: the child writes to "connected" once its connection
  // stands, then blocks on "release" until the parent has done its lookup.
  int connected[2];
  int release[2];
  ASSERT_EQ(pipe(connected), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::uint16_t port = listener.Port();
  const pid_t child = StartAsOtherAccount([&] {
    // Its copy of the release's sending end would keep the wait below from ever ending.
    close(release[1]);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 4;
    // Holds the connection until the test has looked.
    char byte = 1;
    if (write(connected[1], &byte, 1) != 1) return 5;
    // The parent never writes to this pipe but closes it, so the read ends with 0 bytes, which
    // counts as success.
    return read(release[0], &byte, 1) >= 0 ? 0 : 6;
  });
  ASSERT_GT(child, 0);
  // While the parent kept its own writing end open, the read below would never see the end of the
  // pipe if the child failed before writing.
  close(connected[1]);
  close(release[0]);
  char byte = 0;
  const bool childConnected = read(connected[0], &byte, 1) == 1;
  close(connected[0]);
  // Accepting without a connection would block forever, so a child that failed to connect skips
  // it.
  const int accepted = childConnected ? listener.Accept() : -1;
  ConnectionOwner owner;
  // The lookup has to come before the release, while the child still holds its socket.
  if (accepted >= 0) owner = SockDiagOwnerLookup().PeerOf(accepted);
  // This lets the child finish; waiting for it first would leave each process waiting for the
  // other.
  close(release[1]);
  EXPECT_EQ(WaitForChild(child), 0) << "3: could not change user, 4: could not connect";
  // Checked only after the child has been waited for, so that a failure here leaves no child
  // behind, blocked on its pipe.
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(KindName(owner.kind), "account") << owner.reason;
  EXPECT_EQ(owner.uid, kOtherAccount);
  close(accepted);
}

// A socket that no process holds (closed, reset) or that was never there has no owner to serve.
TEST(SockDiagOwnerLookup, AnOtherEndThatNoProcessHoldsIsUnknown) {
  const SockDiagOwnerLookup lookup;
  const Listener listener;
  {
    SCOPED_TRACE("closed by its process: it lingers in the kernel without one");
    const int client = listener.Connect();
    const int accepted = listener.Accept();
    // The accepted end stays open, so the closing handshake cannot complete and the kernel keeps
    // the client's socket although no descriptor refers to it.
    close(client);
    const ConnectionOwner owner = lookup.PeerOf(accepted);
    EXPECT_EQ(KindName(owner.kind), "unknown") << owner.reason;
    close(accepted);
  }
  {
    SCOPED_TRACE("reset: gone from the kernel");
    const int client = listener.Connect();
    const int accepted = listener.Accept();
    // Lingering switched on with a time of zero makes close() send a reset instead of the usual
    // orderly end.
    const linger abort{1, 0};
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    close(client);
    // Waits up to ten seconds for the reset to reach the accepted end, so that the lookup does not
    // depend on timing.
    pollfd reset{accepted, POLLIN, 0};
    ASSERT_EQ(poll(&reset, 1, 10000), 1);
    const ConnectionOwner owner = lookup.PeerOf(accepted);
    EXPECT_EQ(KindName(owner.kind), "unknown") << owner.reason;
    close(accepted);
  }
  {
    SCOPED_TRACE("a port that nothing connected from");
    // Binding and closing a socket yields a port number that was free a moment ago, with no
    // connection ever made from it.
    const int spare = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in unused = Loopback(0);
    ASSERT_EQ(bind(spare, reinterpret_cast<sockaddr*>(&unused), sizeof unused), 0);
    socklen_t length = sizeof unused;
    ASSERT_EQ(getsockname(spare, reinterpret_cast<sockaddr*>(&unused), &length), 0);
    close(spare);
    // The first address is the end that asks, here the listener's, and the second is the end whose
    // owner is wanted.
    const ConnectionOwner owner = lookup.PeerOf(Storage(Loopback(listener.Port())), Storage(unused));
    EXPECT_EQ(KindName(owner.kind), "unknown") << owner.reason;
  }
  {
    SCOPED_TRACE("a port where this process listens, which the kernel falls back on");
    // This process does own a socket on that port, but it is a listening one and not the other end
    // of a connection, so answering with this account would be wrong.
    const Listener other;
    const ConnectionOwner owner = lookup.PeerOf(Storage(Loopback(listener.Port())), Storage(Loopback(other.Port())));
    EXPECT_EQ(KindName(owner.kind), "unknown") << owner.reason;
  }
}

// The number that a reply must carry to count as the answer; the cases below use kSequence + 1 for
// a reply to some other request.
constexpr std::uint32_t kSequence = 7;

// The tuple asked for: 127.0.0.1:40000 connected to 127.0.0.1:8099.
SockDiagOwnerLookup::Tuple Asked() {
  SockDiagOwnerLookup::Tuple tuple;
  tuple.family = AF_INET;
  // Addresses and ports are in network byte order, as in the kernel's own socket messages, so they
  // can be compared without conversion.
  const in_addr_t loopback = htonl(INADDR_LOOPBACK);
  std::memcpy(tuple.sourceAddress.data(), &loopback, 4);
  std::memcpy(tuple.destinationAddress.data(), &loopback, 4);
  tuple.sourcePort = htons(40000);
  tuple.destinationPort = htons(8099);
  return tuple;
}

// Builds one netlink message. A declaredLength other than 0 goes into the header as it is while
// the real bytes stay the same, which is how the cases make a header that lies about its size.
std::string Message(std::uint16_t type, std::uint32_t sequence, const std::string& payload,
                    std::uint32_t declaredLength = 0) {
  nlmsghdr header{};
  header.nlmsg_len = declaredLength != 0 ? declaredLength : static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size());
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += payload;
  // Netlink messages start at multiples of four bytes. The payload "ab" gives a length of 16 + 2 =
  // 18 in the header, and the message is filled up to 20 bytes so that another could follow it.
  bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
  return bytes;
}

// The kernel reports errors as negative errno values, and 0 in the same message is an
// acknowledgement.
std::string Error(int error) {
  nlmsgerr message{};
  message.error = error;
  return Message(NLMSG_ERROR, kSequence, std::string(reinterpret_cast<const char*>(&message), sizeof message));
}

// The socket's addresses as the kernel writes them: v4, or mapped into v6 ("::ffff:a.b.c.d", or prefix for another).
std::string SocketPayload(std::uint16_t sourcePort, std::uint16_t destinationPort, const char* v6Prefix = nullptr) {
  const SockDiagOwnerLookup::Tuple asked = Asked();
  inet_diag_msg socket{};
  socket.idiag_family = v6Prefix ? AF_INET6 : AF_INET;
  socket.idiag_state = 1;
  socket.id.idiag_sport = sourcePort;
  socket.id.idiag_dport = destinationPort;
  // In an IPv6 address that carries an IPv4 one, the four IPv4 bytes come last, after a prefix of
  // 12.
  const std::size_t at = v6Prefix ? 12 : 0;
  for (__be32* address : {socket.id.idiag_src, socket.id.idiag_dst}) {
    if (v6Prefix) std::memcpy(address, v6Prefix, 12);
  }
  std::memcpy(reinterpret_cast<char*>(socket.id.idiag_src) + at, asked.sourceAddress.data(), 4);
  // A destination port of 0 stands for a listener, which has no other end, so its IPv4 destination
  // bytes stay zero too.
  if (destinationPort != 0) {
    std::memcpy(reinterpret_cast<char*>(socket.id.idiag_dst) + at, asked.destinationAddress.data(), 4);
  }
  // The test reads this uid and the inode below back from every reply that parses as a socket.
  socket.idiag_uid = 65534;
  socket.idiag_inode = 4242;
  return std::string(reinterpret_cast<const char*>(&socket), sizeof socket);
}

// An array of exactly 12 bytes, since the prefix holds zero bytes and is copied by size, not as a
// string.
constexpr char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
constexpr char kNotMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(SockDiagOwnerLookup, RepliesAreReadWithinTheirBytesWhateverTheyHold) {
  using Kind = SockDiagOwnerLookup::Answer::Kind;
  const SockDiagOwnerLookup::Tuple asked = Asked();
  const std::string exact = SocketPayload(asked.sourcePort, asked.destinationPort);
  // A header with no payload, 16 bytes long: its first 10 serve as the truncated reply, and the
  // whole of it as the end of a listing.
  const std::string header = Message(NLMSG_DONE, kSequence, "");
  // kind tells whether the reply could be read as a socket at all, and exact whether that socket
  // is the one asked for; a readable answer about another socket is kSocket without exact.
  struct Case {
    const char* what;
    std::string reply;
    Kind kind;
    bool exact;
  };
  // The false lengths sit on both sides of the real 88 bytes: 8 is less than the 16-byte header,
  // and 4096 runs past the end. 2^32 - 1 would wrap to 0 if rounded up to four in 32 bits, and
  // INT_MIN has no positive counterpart in an int, so negating it overflows. Of the error numbers
  // only ENOENT means that there is no such socket; the others are failures, as is the
  // acknowledgement. An answer to another request is passed over, so the right one behind it is
  // still found.
  const Case cases[] = {
      {"nothing", "", Kind::kFailed, false},
      {"less than a header", header.substr(0, 10), Kind::kFailed, false},
      {"a length shorter than the header", Message(SOCK_DIAG_BY_FAMILY, kSequence, exact, 8), Kind::kFailed, false},
      {"a length past the bytes", Message(SOCK_DIAG_BY_FAMILY, kSequence, exact, 4096), Kind::kFailed, false},
      {"a length of 2^32 - 1", Message(SOCK_DIAG_BY_FAMILY, kSequence, exact, UINT32_MAX), Kind::kFailed, false},
      {"an error without its number", Message(NLMSG_ERROR, kSequence, "ab"), Kind::kFailed, false},
      {"no such socket", Error(-ENOENT), Kind::kNoSocket, false},
      {"not allowed", Error(-EPERM), Kind::kFailed, false},
      {"an acknowledgement", Error(0), Kind::kFailed, false},
      {"the smallest error number", Error(INT_MIN), Kind::kFailed, false},
      {"a socket cut short", Message(SOCK_DIAG_BY_FAMILY, kSequence, exact.substr(0, 20)), Kind::kFailed, false},
      {"the answer to another request", Message(SOCK_DIAG_BY_FAMILY, kSequence + 1, exact), Kind::kFailed, false},
      {"another request's answer, then this one's",
       Message(SOCK_DIAG_BY_FAMILY, kSequence + 1, exact) + Message(SOCK_DIAG_BY_FAMILY, kSequence, exact),
       Kind::kSocket, true},
      {"the end of a listing", header, Kind::kFailed, false},
      {"a listener the kernel fell back on",
       Message(SOCK_DIAG_BY_FAMILY, kSequence, SocketPayload(asked.sourcePort, 0)), Kind::kSocket, false},
      {"another port's socket",
       Message(SOCK_DIAG_BY_FAMILY, kSequence, SocketPayload(htons(40001), asked.destinationPort)), Kind::kSocket,
       false},
      {"the socket asked for", Message(SOCK_DIAG_BY_FAMILY, kSequence, exact), Kind::kSocket, true},
      {"the socket asked for, an IPv6 one speaking IPv4",
       Message(SOCK_DIAG_BY_FAMILY, kSequence, SocketPayload(asked.sourcePort, asked.destinationPort, kMapped)),
       Kind::kSocket, true},
      {"an IPv6 socket of the same bytes, not mapped",
       Message(SOCK_DIAG_BY_FAMILY, kSequence, SocketPayload(asked.sourcePort, asked.destinationPort, kNotMapped)),
       Kind::kSocket, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // A copy of its own, so that a read past the reply's bytes is caught.
    const std::string reply = test.reply;
    const auto answer = SockDiagOwnerLookup::ParseReply(reply, kSequence, asked);
    EXPECT_EQ(answer.kind, test.kind) << answer.error;
    EXPECT_EQ(answer.exact, test.exact);
    // An error text comes with kFailed and with nothing else; kNoSocket is an answer, not a
    // failure.
    EXPECT_EQ(answer.kind == Kind::kFailed, !answer.error.empty()) << answer.error;
    // The owner and inode are filled in even when the socket is not the one asked for, so a caller
    // must look at exact before relying on them.
    if (answer.kind == Kind::kSocket) {
      EXPECT_EQ(answer.uid, 65534u);
      EXPECT_EQ(answer.inode, 4242u);
    }
  }
}

}  // namespace
