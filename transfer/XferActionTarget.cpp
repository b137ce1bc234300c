/*
 * Holds posted actions in one list, in order of posting, until a matching taker removes them or
 * they grow too old. No timer runs: Post and Take each sweep out old entries first, so a stale one
 * still counts in PendingCount until the next such call.
 */
#include "transfer/XferActionTarget.h"

#include <utility>

#include "base/Logger.h"
#include "platform/Env.h"

bool XferActionTarget::Addresses(const Action& action, const std::string& user, int up, const std::string& file) {
  if (action.user != user || action.up != up) return false;
  return action.matchAll ? file.starts_with(action.file) : file == action.file;
}

std::vector<std::string> XferActionTarget::DropExpired(std::int64_t now, const std::string& logPrefix) {
  std::vector<std::string> lines;
  std::erase_if(m_pending, [&](const Action& action) {
    // An age of 5 seconds stays and 6 goes; a clock set back gives a negative age, which stays.
    if (now - action.time < kTimeoutSeconds) return false;
    lines.push_back(logPrefix + "Event for " + action.user + " on file " + action.file + " timed out!");
    return true;
  });
  return lines;
}

void XferActionTarget::Post(Action action) {
  std::vector<std::string> lines;
  {
    MutexLock lock(m_mutex);
    action.time = platform::GetEnv().UnixTime();
    lines = DropExpired(action.time, "");
    // The action itself is not compared, so a different one for the same target replaces the
    // pending one, while a prefix entry and a single-file entry with equal text both stay.
    std::erase_if(m_pending, [&](const Action& pending) {
      return pending.user == action.user && pending.up == action.up && pending.file == action.file &&
             pending.matchAll == action.matchAll;
    });
    lines.push_back("Sending event to action on file/folder " + action.file + " for user " + action.user);
    m_pending.push_back(std::move(action));
  }
  for (const std::string& line : lines) Log(line);
}

std::optional<XferActionTarget::Action> XferActionTarget::Take(const std::string& user, int up,
                                                               const std::string& file, const std::string& logPrefix) {
  std::optional<Action> taken;
  std::vector<std::string> lines;
  {
    MutexLock lock(m_mutex);
    lines = DropExpired(platform::GetEnv().UnixTime(), logPrefix);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
      if (!Addresses(*it, user, up, file)) continue;
      taken = std::move(*it);
      m_pending.erase(it);
      // The erase invalidated the iterator, so the loop must end here.
      break;
    }
  }
  for (const std::string& line : lines) Log(line);
  return taken;
}

std::size_t XferActionTarget::PendingCount() const {
  MutexLock lock(m_mutex);
  return m_pending.size();
}
