#pragma once
// What the installer plug-in and the file managers' command see of a running
// client, without the client: the instance lock held and the control socket
// listening in a runtime folder. It records each request and answers 1;
// it never closes by itself, so a test decides when the lock goes.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ControlChannel.h"
#include "platform/FlockSingleInstance.h"
#include "platform/Mutex.h"
#include "platform/UnixControlServer.h"

class RunningClientStandIn {
 public:
  // peerCheck empty: only this process's user is heard, as the client does.
  explicit RunningClientStandIn(const std::string& runtimeFolder,
                                std::function<bool(uid_t)> peerCheck = nullptr);
  // False when the lock or the socket could not be had.
  bool Start();
  // The lock goes, as when the client has ended; the socket stays.
  void ReleaseLock() { m_instance.Release(); }
  std::string SocketPath() const { return m_server->SocketPath(); }

  std::vector<platform::ControlRequest> Requests() const;
  // The folders handed over in UTF-16 share requests (998), as UTF-8.
  std::vector<std::string> SharedFolders() const;

 private:
  std::string m_folder;
  platform::FlockSingleInstance m_instance;
  std::unique_ptr<platform::UnixControlServer> m_server;
  mutable Mutex m_mutex;
  std::vector<platform::ControlRequest> m_requests GUARDED_BY(m_mutex);
};
