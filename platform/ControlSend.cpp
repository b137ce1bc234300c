/*
 * Carries one request over one short-lived Unix socket connection. SendControlRequest checks the
 * frame, connects through ConnectControlSocket, which compares the peer's uid before anything is
 * written, then sends header and payload together and reads the eight-byte answer. The descriptor
 * is closed whether or not an answer came.
 */
#include "platform/ControlSend.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/ControlFrame.h"
#include "platform/SocketIo.h"

namespace platform {

int ConnectControlSocket(const std::string& socketPath, uid_t expectedUid) {
  sockaddr_un address{};
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  // The size check above leaves room for the zero copied here.
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  uid_t peer = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !PeerUid(fd, peer) ||
      peer != expectedUid) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendControlRequest(const std::string& socketPath, uid_t expectedUid, const ControlRequest& request,
                        std::chrono::milliseconds limit, std::int64_t& answer) {
  if (request.payload.size() != request.code || request.code > kMaxControlPayload) return false;
  const int fd = ConnectControlSocket(socketPath, expectedUid);
  if (fd < 0) return false;
  SetSocketTimeouts(fd, limit);
  unsigned char reply[8];
  const bool answered =
      WriteFully(fd, EncodeControlHeader(request.code) + request.payload) && ReadFully(fd, reply, sizeof reply);
  close(fd);
  // On failure the caller's answer keeps its value.
  if (answered) answer = DecodeControlAnswer(reply);
  return answered;
}

}  // namespace platform
