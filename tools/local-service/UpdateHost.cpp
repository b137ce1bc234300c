/*
 * Answers HTTP requests with blocking sockets and bends the answers according to the faults that
 * are set. Start opens the listener and a wake pipe, then launches AcceptLoop, which gives each
 * connection a thread running Serve. Serve reads the head, records the target, and sends either a
 * redirect or the file Resolve finds. m_mutex guards the faults, the recorded targets and the
 * thread list, which callers and threads share. Stop ends the accept thread before it joins the
 * connections, so none can be added meanwhile.
 */
#include "tools/local-service/UpdateHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/Logger.h"
#include "platform/NameRules.h"

namespace localservice {

namespace {

constexpr std::size_t kMaxRequest = 8 * 1024;
constexpr int kReceiveSeconds = 5;
constexpr std::size_t kChunk = 1000;
constexpr const char* kMovedPrefix = "/moved";

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error return; otherwise SIGPIPE could end the whole process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Status(int code, const char* reason) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nConnection: close\r\n";
}

}  // namespace

UpdateHost::UpdateHost(const LocalServiceSettings& settings)
    : m_folder(settings.updatesDir), m_host(settings.webHost), m_requestedPort(settings.updatesPort) {
  SetFaults(settings.updateFaults);
}

// Destroying a std::thread that is still joinable terminates the program, so the threads have to
// be joined first.
UpdateHost::~UpdateHost() { Stop(); }

bool UpdateHost::Start(std::string& error) {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(m_requestedPort));
  const int one = 1;
  socklen_t length = sizeof address;
  if (m_listenFd < 0 || ::inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1 ||
      ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listenFd, 16) != 0 ||
      ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
    error = "update host cannot listen on " + m_host + ":" + std::to_string(m_requestedPort);
    return false;
  }
  // getsockname has overwritten address, so a requested port of 0 is now the one the system chose.
  // m_port is set before the thread starts, so the serving threads can read it without a lock.
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void UpdateHost::Stop() {
  // Not joinable means that Start never succeeded or Stop has already run, so the destructor may
  // follow an explicit Stop.
  if (!m_acceptor.joinable()) return;
  {
    MutexLock lock(m_mutex);
    // Set under the mutex although it is atomic: a stalled Serve checks it and goes to sleep under
    // the same mutex, so the notification cannot fall between the check and the sleep.
    m_stopping = true;
    m_stopWake.notify_all();
  }
  const char wake = 0;
  // AcceptLoop polls without a time-out; a byte in the pipe is what ends that poll.
  if (::write(m_wakeFds[1], &wake, 1) != 1) Log("LOCAL_SERVICE: update host: the accept thread could not be woken");
  m_acceptor.join();
  std::vector<std::thread> connections;
  {
    MutexLock lock(m_mutex);
    // The threads are moved out and joined without the lock, because Serve takes m_mutex itself
    // and would deadlock with a Stop that held it while joining.
    connections.swap(m_connections);
  }
  for (std::thread& connection : connections) connection.join();
  // Closed only after the joins, since a descriptor number closed earlier could be reused while a
  // thread still works with it.
  for (int fd : {m_listenFd, m_wakeFds[0], m_wakeFds[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void UpdateHost::SetFaults(const std::vector<UpdateFault>& faults) {
  MutexLock lock(m_mutex);
  // Replaces the whole set, so an empty list turns every fault off.
  m_faults = std::set<UpdateFault>(faults.begin(), faults.end());
}

std::vector<std::string> UpdateHost::Requests() const {
  MutexLock lock(m_mutex);
  return m_requests;
}

bool UpdateHost::HasFault(UpdateFault fault) const {
  MutexLock lock(m_mutex);
  return m_faults.count(fault) != 0;
}

void UpdateHost::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
    // An interrupted poll is no failure: fds is built afresh on each turn with revents at 0, so
    // the loop simply polls again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      Log("LOCAL_SERVICE: update host: poll failed");
      return;
    }
    if (m_stopping.load() || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    MutexLock lock(m_mutex);
    // The thread closes the socket after Serve, which can therefore return from any point without
    // closing it.
    m_connections.emplace_back([this, fd] {
      Serve(fd);
      ::close(fd);
    });
  }
}

bool UpdateHost::Resolve(const std::string& target, std::string& path) const {
  // Without a '?' find returns npos and substr keeps the whole target. "/a/b.xml?x=1" becomes the
  // folder plus "/a/b.xml".
  std::string rest = target.substr(0, target.find('?'));
  if (rest.empty() || rest[0] != '/') return false;
  path = m_folder;
  std::istringstream parts(rest.substr(1));
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (!platform::IsSafePathComponent(part)) return false;
    path += "/" + part;
  }
  struct stat info {};
  // Only regular files count. The target "/" has no components, leaves path at the folder itself,
  // and so is refused here.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void UpdateHost::Serve(int fd) {
  // Without this time-out a silent client would hold its thread for good, and Stop, which joins
  // that thread, would never return.
  const timeval timeout{kReceiveSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buffer[2048];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A closed connection, a time-out and an oversized head all end without an answer. The size is
    // checked before the append, so head never grows past kMaxRequest.
    if (n <= 0 || head.size() + static_cast<std::size_t>(n) > kMaxRequest) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  std::istringstream line(head.substr(0, head.find("\r\n")));
  std::string method;
  std::string target;
  line >> method >> target;
  {
    MutexLock lock(m_mutex);
    // Recorded before any check, so refused, redirected and missing targets are listed too, with
    // their query and any moved prefix.
    m_requests.push_back(target);
  }
  if (method != "GET") {
    SendAll(fd, Status(405, "Method Not Allowed") + "Content-Length: 0\r\n\r\n");
    return;
  }
  const bool moved = target.rfind(std::string(kMovedPrefix) + "/", 0) == 0;
  // "/moved/a.xml" gives "/a.xml", keeping the leading slash that Resolve requires. "/movedx" does
  // not count as moved, because the test includes the slash after the prefix.
  const std::string own = moved ? target.substr(std::string(kMovedPrefix).size()) : target;
  std::string location;
  // This case ignores moved, so the client is sent to the same target every time. The next two
  // skip moved targets, so following their redirect once leads to the file.
  if (HasFault(UpdateFault::RedirectLoop)) {
    location = target;
  } else if (!moved && HasFault(UpdateFault::RedirectRelative)) {
    location = kMovedPrefix + target;
  } else if (!moved && HasFault(UpdateFault::RedirectAbsolute)) {
    location = "http://" + m_host + ":" + std::to_string(m_port) + kMovedPrefix + target;
  }
  if (!location.empty()) {
    SendAll(fd, Status(302, "Found") + "Location: " + location + "\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string path;
  if (!Resolve(own, path)) {
    SendAll(fd, Status(404, "Not Found") + "Content-Length: 0\r\n\r\n");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string body = content.str();
  const bool signature = EndsWith(path, ".sig");
  const bool package = !signature && !EndsWith(path, ".xml");
  // Flipping one bit keeps the length, so only a check of the content can notice: a first byte of
  // 0x41 becomes 0x40. An empty file has no byte to flip.
  if (signature && !body.empty() && HasFault(UpdateFault::BadSignature)) body[0] = static_cast<char>(body[0] ^ 0x01);
  // Added before any length is computed, so the answer is consistent in itself: a 500-byte file is
  // sent as 501 bytes with a Content-Length of 501.
  if (package && HasFault(UpdateFault::WrongSize)) body.push_back('x');

  std::string reply = Status(200, "OK") + "Content-Type: application/octet-stream\r\n";
  if (HasFault(UpdateFault::Chunked)) {
    reply += "Transfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are written in hexadecimal: 2500 bytes go out as 3e8, 3e8 and 1f4. The zero
    // chunk after the loop ends the body, and is all that an empty file sends.
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      const std::string piece = body.substr(at, kChunk);
      std::ostringstream size;
      size << std::hex << piece.size();
      reply += size.str() + "\r\n" + piece + "\r\n";
    }
    SendAll(fd, reply + "0\r\n\r\n");
  } else if (HasFault(UpdateFault::NoLength)) {
    // With no length given, the body ends where the connection does, when the thread closes the
    // socket after Serve.
    SendAll(fd, reply + "\r\n" + body);
  } else if (package && HasFault(UpdateFault::Stall)) {
    // For 1001 bytes the header promises 1001 but only 500 follow, and the connection then stays
    // open until Stop.
    const std::string half = body.substr(0, body.size() / 2);
    if (!SendAll(fd, reply + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + half)) return;
    MutexLock lock(m_mutex);
    // The wait gives up the mutex while it sleeps, so other connections carry on. The predicate
    // covers spurious wake-ups and a Stop that came first.
    lock.Wait(m_stopWake, [this] { return m_stopping.load(); });
  } else {
    SendAll(fd, reply + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
}

}  // namespace localservice
