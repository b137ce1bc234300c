#pragma once
// Finds the running client of each user and asks it to close: a client
// runs while it holds the flock on QuorvelApplicationMutex.lock in its
// private runtime folder, and takes the quit request (666) on the control
// socket KyCoreQuorvelClass beside it. The request is sent with the user's
// identity to a listener that must be that user; every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "installer_plugin/SystemUsers.h"

// Ordered from best to worst: a run over several users keeps the worst.
enum class CloseResult { NotRunning = 0, Closed = 1, StillRunning = 2 };

struct CloseLimits {
  std::chrono::milliseconds answer{5000};  // for the client to answer the request
  std::chrono::milliseconds wait{10000};   // for its lock to be let go
  std::chrono::milliseconds poll{100};
};

class ClientCloser {
 public:
  // root: where the system's folders are ("" for this system).
  ClientCloser(std::string root, CloseLimits limits);

  // Every user's client in turn; the worst result.
  CloseResult CloseAll(const std::vector<SystemUser>& users) const;
  // One user's client; runs with that user's identity.
  CloseResult CloseForUser(const SystemUser& user) const;

  // Where a user's client keeps its lock and socket: $XDG_RUNTIME_DIR/quorvel
  // as the session sets it, or the client's fallback /tmp/quorvel-<uid>.
  std::vector<std::string> RuntimeFolders(uid_t uid) const;

 private:
  CloseResult CloseInFolder(const SystemUser& user, const std::string& folder) const;

  std::string m_root;
  CloseLimits m_limits;
};

// Whether some process holds the flock on the file (a missing file: nobody).
bool IsLockHeld(const std::string& path);
