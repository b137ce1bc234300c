#pragma once
// The receiving end of the control channel: a Unix-domain socket (0600) in
// the private runtime folder, one request per connection, handled one at a
// time on the server's own thread. Only peers that the peer check accepts
// (by default: this process's uid, from SO_PEERCRED) are read at all.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "platform/Mutex.h"
#include "platform/ControlChannel.h"

namespace platform {

class UnixControlServer final : public ControlServer {
 public:
  using PeerCheck = std::function<bool(uid_t peerUid)>;
  // Why a connection was dropped (a refused peer, a short or oversized
  // frame); called on the server's thread.
  using Reporter = std::function<void(const std::string& what)>;

  struct Options {
    std::string folder;  // "" for the environment's runtime folder
    PeerCheck peerCheck;  // empty: the peer must be this process's user
    Reporter reporter;
    std::chrono::milliseconds readLimit{2000};  // for a peer to send its frame
  };

  UnixControlServer();
  explicit UnixControlServer(Options options);
  ~UnixControlServer() override;
  UnixControlServer(const UnixControlServer&) = delete;
  UnixControlServer& operator=(const UnixControlServer&) = delete;

  // Replaces a socket file left by an earlier holder, so it must only be
  // called by the process that holds the single-instance lock.
  bool Listen(const std::string& windowClass, Handler handler) override;
  // Stops accepting and waits for the request being handled, if any.
  void Close() override;

  std::string SocketPath() const { return m_path; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Report(const std::string& what) const;

  Options m_options;
  Handler m_handler;
  std::string m_path;
  int m_listenFd = -1;
  std::atomic<bool> m_closing{false};
  Mutex m_mutex;
  ConditionVariable m_loopEnded;
  bool m_loopRunning GUARDED_BY(m_mutex) = false;
};

}  // namespace platform
