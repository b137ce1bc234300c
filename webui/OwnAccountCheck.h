#pragma once
// Which accepted connections the web server serves: those whose other end a
// process of the user's own account holds (the account the client runs
// as). The port is open to every account on the machine; a connection of
// another account is closed before a byte of it is read, so another account
// can neither take the connections' places, nor try passwords (which would
// slow the user's own sign-in), nor read or use the logon form. So is one
// whose other end has already gone: nobody is left to read an answer, and
// no request of it should act. Such closes are counted in a line at most
// once per interval (LogTally). Where the owner cannot be learned (no
// socket diagnostics in a sandbox, an error), the connection is served as
// before and the log says so once.
//
// Admit runs on the I/O thread of each accept.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/LogTally.h"
#include "platform/ConnectionOwnerLookup.h"

class OwnAccountCheck {
 public:
  OwnAccountCheck(std::shared_ptr<const platform::ConnectionOwnerLookup> lookup,
                  std::chrono::milliseconds logInterval);
  OwnAccountCheck(const OwnAccountCheck&) = delete;
  OwnAccountCheck& operator=(const OwnAccountCheck&) = delete;

  // Whether the server may read from the accepted socket; false when it must close it unread.
  bool Admit(int socket);
  // Logs the closes counted since the last line (the server stops).
  void FlushLog() { m_closed.Flush(); }

 private:
  const std::shared_ptr<const platform::ConnectionOwnerLookup> m_lookup;
  const std::uint32_t m_ownAccount;
  std::atomic<std::uint32_t> m_lastUid{0};
  std::atomic<bool> m_toldUnavailable{false};
  // Counts closes by kind: 0 another account's, 1 an end nobody holds.
  LogTally m_closed;
};
