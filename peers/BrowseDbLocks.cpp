// The per-user locks of the browse database and the parse count.
#include <atomic>
#include <chrono>
#include <vector>

#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "peers/BrowseDb.h"

namespace {

// How long one attempt waits before the waiter looks for a stop request
// and for a holder to pause.
constexpr std::chrono::milliseconds kLockAttempt(100);

}  // namespace

UserLock::Token BrowseDb::NewLockToken() {
  static std::atomic<UserLock::Token> next{1};
  return next.fetch_add(1);
}

std::shared_ptr<UserLock> BrowseDb::FindUserLock(const std::string& nick, bool create) {
  MutexLock guard(m_mainLock);
  auto found = m_mapUserLocks.find(nick);
  if (found != m_mapUserLocks.end()) return found->second;
  if (!create) return nullptr;
  auto lock = std::make_shared<UserLock>();
  m_mapUserLocks.emplace(nick, lock);
  return lock;
}

bool BrowseDb::LockUser(const std::string& nick, bool named, UserLock::Token token) {
  const std::shared_ptr<UserLock> lock = FindUserLock(nick, true);
  for (;;) {
    if (CheckStopOrPause() == 1) return false;
    if (lock->TryLockUntil(token, named, std::chrono::steady_clock::now() + kLockAttempt)) return true;
    if (named) continue;
    // A worker holding the lock named gives it up when paused; a holder
    // without a worker (or the caller itself) is waited for.
    std::shared_ptr<Halcor::Thread> holder = lock->PausableHolder();
    if (!holder) continue;
    holder->Pause();
    PausedThreadSet paused(ThreadSet{holder});
    WaitPausedAll(paused.Threads());
    lock->KeepPaused(std::move(paused));
  }
}

void BrowseDb::UnlockUser(const std::string& nick, bool named, UserLock::Token token) {
  std::vector<std::shared_ptr<UserLock>> locks;
  {
    MutexLock guard(m_mainLock);
    if (nick.empty()) {
      for (const auto& [name, lock] : m_mapUserLocks) locks.push_back(lock);
    } else if (auto found = m_mapUserLocks.find(nick); found != m_mapUserLocks.end()) {
      locks.push_back(found->second);
    }
  }
  for (const auto& lock : locks) {
    if (!lock->IsHeldBy(token)) {
      if (!nick.empty()) Log("BROWSE: UnlockUser: the lock of " + nick + " is not held by the caller");
      continue;
    }
    if (!named) lock->ResumePaused();
    lock->Unlock(token);
  }
}

void BrowseDb::UnlockOwnUsers() {
  std::vector<std::shared_ptr<UserLock>> locks;
  {
    MutexLock guard(m_mainLock);
    for (const auto& [name, lock] : m_mapUserLocks) locks.push_back(lock);
  }
  for (const auto& lock : locks) lock->UnlockIfNamedHolder();
}

void BrowseDb::BeginParse() {
  MutexLock guard(m_mainLock);
  ++m_nParseCount;
}

void BrowseDb::EndParse() {
  MutexLock guard(m_mainLock);
  if (m_nParseCount > 0) --m_nParseCount;
}

int BrowseDb::GetParseCount() const {
  MutexLock guard(m_mainLock);
  return m_nParseCount;
}
