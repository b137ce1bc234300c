/*
 * Both calls work out the socket's path from the window class, then make a connection of their
 * own, so the object holds only its settings between them.
 */
#include "platform/UnixControlClient.h"

#include <unistd.h>

#include "platform/ControlFrame.h"
#include "platform/ControlSend.h"
#include "platform/Env.h"

namespace platform {

UnixControlClient::UnixControlClient(std::string folder, std::chrono::milliseconds answerLimit)
    : m_folder(std::move(folder)), m_answerLimit(answerLimit) {}

std::string UnixControlClient::SocketPath(const std::string& windowClass) const {
  const std::string folder = m_folder.empty() ? GetEnv().GetFolder(Folder::Runtime) : m_folder;
  return folder.empty() ? "" : ControlSocketPath(folder, windowClass);
}

bool UnixControlClient::IsRunning(const std::string& windowClass) {
  // A connection that is made is the whole test: it closes without a request, which the server
  // takes as a probe and drops silently.
  const int fd = ConnectControlSocket(SocketPath(windowClass), getuid());
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool UnixControlClient::Send(const std::string& windowClass, const ControlRequest& request, std::int64_t& answer) {
  return SendControlRequest(SocketPath(windowClass), getuid(), request, m_answerLimit, answer);
}

}  // namespace platform
