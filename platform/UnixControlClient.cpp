#include "platform/UnixControlClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/ControlFrame.h"
#include "platform/Env.h"
#include "platform/SocketIo.h"

namespace platform {

UnixControlClient::UnixControlClient(std::string folder, std::chrono::milliseconds answerLimit)
    : m_folder(std::move(folder)), m_answerLimit(answerLimit) {}

int UnixControlClient::Connect(const std::string& windowClass) {
  const std::string folder = m_folder.empty() ? GetEnv().GetFolder(Folder::Runtime) : m_folder;
  const std::string path = folder.empty() ? "" : ControlSocketPath(folder, windowClass);
  if (path.empty()) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  uid_t peer = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !PeerUid(fd, peer) ||
      peer != getuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

bool UnixControlClient::IsRunning(const std::string& windowClass) {
  const int fd = Connect(windowClass);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool UnixControlClient::Send(const std::string& windowClass, const ControlRequest& request, std::int64_t& answer) {
  if (request.payload.size() != request.code || request.code > kMaxControlPayload) return false;
  const int fd = Connect(windowClass);
  if (fd < 0) return false;
  SetSocketTimeouts(fd, m_answerLimit);
  unsigned char reply[8];
  const bool answered = WriteFully(fd, EncodeControlHeader(request.code) + request.payload) &&
                        ReadFully(fd, reply, sizeof reply);
  close(fd);
  if (answered) answer = DecodeControlAnswer(reply);
  return answered;
}

}  // namespace platform
