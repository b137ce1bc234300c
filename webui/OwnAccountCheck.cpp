/*
 * Decides from the owner of a socket's other end whether the connection is served. The lookup
 * names the owner, Admit compares it with the account read once at construction, and refusals go
 * to a tally whose line is built by the constructor's lambda.
 */
#include "webui/OwnAccountCheck.h"

#include <string>

#include "base/Logger.h"

using platform::ConnectionOwner;

OwnAccountCheck::OwnAccountCheck(std::shared_ptr<const platform::ConnectionOwnerLookup> lookup,
                                 std::chrono::milliseconds logInterval)
    : m_lookup(std::move(lookup)),
      m_ownAccount(m_lookup->OwnAccount()),
      m_closed(2, logInterval, [this](const LogTally::Counts& counts) {
        return "WebServer: closed unread at accept " + std::to_string(counts[0]) +
               " connections of other accounts" +
               (counts[0] > 0 ? " (the last of uid " + std::to_string(m_lastUid.load()) + ")" : std::string()) +
               " and " + std::to_string(counts[1]) + " whose other end had gone";
      }) {}

bool OwnAccountCheck::Admit(int socket) {
  const ConnectionOwner owner = m_lookup->PeerOf(socket);
  switch (owner.kind) {
    case ConnectionOwner::Kind::kAccount:
      if (owner.uid == m_ownAccount) return true;
      // Stored before the count, so that a line built from this count on can name this uid.
      m_lastUid.store(owner.uid);
      m_closed.Count(0);
      return false;
    case ConnectionOwner::Kind::kUnknown:
      m_closed.Count(1);
      return false;
    case ConnectionOwner::Kind::kUnavailable:
      // The exchange lets just one of several I/O threads see false and write the line.
      if (!m_toldUnavailable.exchange(true)) {
        Log("WebServer: cannot learn which account a local connection comes from (" + owner.reason +
            "); serving connections of every account");
      }
      return true;
  }
  return true;
}
