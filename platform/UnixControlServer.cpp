/*
 * Listen binds the socket and starts one thread, where AcceptLoop hands each connection to Serve,
 * which checks the peer, reads a header and its payload, runs the handler and writes back the
 * answer. Close ends the loop through m_closing and a shutdown of the listening socket, then waits
 * on m_loopRunning before it gives up the descriptor and the path. m_listenFd doubles as the mark
 * of an open server.
 */
#include "platform/UnixControlServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ControlFrame.h"
#include "platform/Env.h"
#include "platform/SocketIo.h"

namespace platform {

UnixControlServer::UnixControlServer() : UnixControlServer(Options{}) {}

UnixControlServer::UnixControlServer(Options options) : m_options(std::move(options)) {
  if (!m_options.peerCheck) {
    const uid_t self = getuid();
    m_options.peerCheck = [self](uid_t peer) { return peer == self; };
  }
}

UnixControlServer::~UnixControlServer() { Close(); }

void UnixControlServer::Report(const std::string& what) const {
  if (m_options.reporter) m_options.reporter(what);
}

bool UnixControlServer::Listen(const std::string& windowClass, Handler handler) {
  if (m_listenFd >= 0 || !handler) return false;
  const std::string folder = m_options.folder.empty() ? GetEnv().GetFolder(Folder::Runtime) : m_options.folder;
  const std::string path = folder.empty() ? "" : ControlSocketPath(folder, windowClass);
  if (path.empty()) {
    Report("no usable socket path for " + windowClass + " in \"" + folder + "\"");
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Report(std::string("socket: ") + std::strerror(errno));
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // bind refuses a path that exists, even when no process listens there any more.
  unlink(path.c_str());
  // The mode is set before listen: until then connections are refused, so nobody gets in under the
  // wider mode bind may leave.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, 8) != 0) {
    Report("cannot listen on " + path + ": " + std::strerror(errno));
    close(fd);
    unlink(path.c_str());
    return false;
  }
  m_handler = std::move(handler);
  m_path = path;
  m_listenFd = fd;
  m_closing = false;
  {
    // Set before the thread starts, so that a Close right after Listen waits for the loop even if
    // it has not run yet.
    MutexLock lock(m_mutex);
    m_loopRunning = true;
  }
  std::string reason;
  if (!GetEnv().StartThread([this] { AcceptLoop(); }, &reason)) {
    {
      // No loop will clear this now, and the Close below would wait for it forever.
      MutexLock lock(m_mutex);
      m_loopRunning = false;
    }
    Report("cannot start the control thread: " + reason);
    Close();
    return false;
  }
  return true;
}

void UnixControlServer::AcceptLoop() {
  while (!m_closing.load()) {
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (!m_closing.load()) Report(std::string("accept: ") + std::strerror(errno));
      break;
    }
    Serve(fd);
    close(fd);
  }
  MutexLock lock(m_mutex);
  m_loopRunning = false;
  m_loopEnded.NotifyAll();
}

void UnixControlServer::Serve(int fd) {
  uid_t peer = 0;
  if (!PeerUid(fd, peer) || !m_options.peerCheck(peer)) {
    Report("refused a request from uid " + std::to_string(peer));
    return;
  }
  // Connections are served one by one, so a silent peer would otherwise hold up the ones behind
  // it.
  SetSocketTimeouts(fd, m_options.readLimit);
  unsigned char header[4];
  // A peer that only looks whether the client runs connects and closes at once.
  if (!ReadFully(fd, header, sizeof header)) return;
  ControlRequest request;
  request.code = DecodeControlHeader(header);
  if (request.code > kMaxControlPayload) {
    Report("refused a request of " + std::to_string(request.code) + " bytes");
    return;
  }
  request.payload.resize(request.code);
  if (!ReadFully(fd, request.payload.data(), request.payload.size())) {
    Report("request " + std::to_string(request.code) + " ended before its data");
    return;
  }
  // Runs on the loop's thread, so a handler that called Close would wait for itself.
  const std::int64_t answer = m_handler(request);
  if (!WriteFully(fd, EncodeControlAnswer(answer))) {
    Report("the sender of request " + std::to_string(request.code) + " left before its answer");
  }
}

void UnixControlServer::Close() {
  if (m_listenFd < 0) return;
  // Set before the shutdown, so the accept it wakes sees a wanted end and reports no error.
  m_closing = true;
  // Wakes the accept; the request being handled, if any, finishes first.
  shutdown(m_listenFd, SHUT_RDWR);
  {
    MutexLock lock(m_mutex);
    while (m_loopRunning) m_loopEnded.Wait(m_mutex);
  }
  // Only after the loop has ended: closed earlier, the number could be reused and accept would act
  // on another descriptor.
  close(m_listenFd);
  m_listenFd = -1;
  unlink(m_path.c_str());
}

}  // namespace platform
