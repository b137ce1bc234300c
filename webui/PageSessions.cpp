/*
 * Keeps the secrets that let a page request act for the user. Page tokens, login keys and entry
 * keys each have a map from secret to time, and adding or checking one first drops what has
 * expired. Tokens survive a check and have their time renewed, while keys are erased by the call
 * that accepts them. The launch key stands apart: there is one at a time, it has no expiry, and
 * taking it calls a listener. An empty string stands for a failed random draw and is never
 * accepted.
 */
#include "webui/PageSessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>

#include "platform/Env.h"

namespace {

// Adds the secret, first removing the least recently used while the map is full.
void InsertEvictingOldest(std::map<std::string, std::chrono::steady_clock::time_point>& secrets,
                          const std::string& secret, std::chrono::steady_clock::time_point now, std::size_t cap) {
  // With a cap of 16 and 16 held, one is erased and the new one makes 16 again. The test for empty
  // stops the loop should cap be 0.
  while (!secrets.empty() && secrets.size() >= cap) {
    auto oldest = secrets.begin();
    for (auto it = secrets.begin(); it != secrets.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    secrets.erase(oldest);
  }
  secrets[secret] = now;
}

}  // namespace

namespace {

std::string DrawPageHost() {
  // A failed draw must stay "", not become the bare ".localhost".
  const std::string secret = PageSessions::RandomSecret();
  return secret.empty() ? secret : secret + ".localhost";
}

}  // namespace

PageSessions::PageSessions(Duration idleLimit, Duration loginKeyLifetime)
    : m_idleLimit(idleLimit), m_loginKeyLifetime(loginKeyLifetime), m_pageHost(DrawPageHost()) {}

std::string PageSessions::RandomSecret() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return "";
  std::string secret;
  // Two digits and the terminating zero; 16 bytes thus give 32 digits.
  char hex[3];
  for (unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    secret += hex;
  }
  return secret;
}

void PageSessions::Expire(TimePoint now) {
  for (auto it = m_tokens.begin(); it != m_tokens.end();) {
    // A token whose idle time equals the limit exactly is already expired.
    it = now - it->second >= m_idleLimit ? m_tokens.erase(it) : std::next(it);
  }
  for (auto it = m_loginKeys.begin(); it != m_loginKeys.end();) {
    it = now - it->second >= m_loginKeyLifetime ? m_loginKeys.erase(it) : std::next(it);
  }
  for (auto it = m_entryKeys.begin(); it != m_entryKeys.end();) {
    it = now - it->second >= kEntryKeyLifetime ? m_entryKeys.erase(it) : std::next(it);
  }
}

// The member pointer picks the map, so login and entry keys share this code but have separate
// caps.
std::string PageSessions::NewKey(KeyMap PageSessions::*keys, std::size_t cap) {
  std::string key = RandomSecret();
  if (key.empty()) return key;
  const TimePoint now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  Expire(now);
  InsertEvictingOldest(this->*keys, key, now, cap);
  return key;
}

bool PageSessions::TakeKey(KeyMap PageSessions::*keys, const std::string& key) {
  if (key.empty()) return false;
  const TimePoint now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  Expire(now);
  KeyMap& held = this->*keys;
  // Walks the map instead of calling find, whose ordering comparison stops at the first byte that
  // differs.
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (SecretsEqual(it->first, key)) {
      // Erased under the same lock that found it, which is what makes the key single-use.
      held.erase(it);
      return true;
    }
  }
  return false;
}

std::string PageSessions::Open() {
  std::string token = RandomSecret();
  if (token.empty()) return token;
  const TimePoint now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  Expire(now);
  // The least recently used gives way: a busy machine's pages keep theirs.
  InsertEvictingOldest(m_tokens, token, now, kMaxTokens);
  return token;
}

bool PageSessions::Admit(const std::string& token) {
  if (token.empty()) return false;
  const TimePoint now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  Expire(now);
  // Every held token is compared in full, so the time spent tells nothing of which one nearly matched.
  bool found = false;
  for (auto& [held, lastUse] : m_tokens) {
    if (SecretsEqual(held, token)) {
      // Besides restarting the idle time, this moves the token to the back of the line for
      // eviction.
      lastUse = now;
      found = true;
    }
  }
  return found;
}

void PageSessions::End(const std::string& token) {
  MutexLock lock(m_mutex);
  for (auto it = m_tokens.begin(); it != m_tokens.end();) {
    it = SecretsEqual(it->first, token) ? m_tokens.erase(it) : std::next(it);
  }
}

void PageSessions::EndAll() {
  MutexLock lock(m_mutex);
  // The launch key is not cleared here, so it can still be taken after a sign-out.
  m_tokens.clear();
  m_loginKeys.clear();
  m_entryKeys.clear();
}

std::size_t PageSessions::OpenCount() const {
  MutexLock lock(m_mutex);
  return m_tokens.size();
}

std::string PageSessions::NewLoginKey() { return NewKey(&PageSessions::m_loginKeys, kMaxLoginKeys); }

bool PageSessions::TakeLoginKey(const std::string& key) { return TakeKey(&PageSessions::m_loginKeys, key); }

std::string PageSessions::NewEntryKey() { return NewKey(&PageSessions::m_entryKeys, kMaxEntryKeys); }

bool PageSessions::TakeEntryKey(const std::string& key) { return TakeKey(&PageSessions::m_entryKeys, key); }

std::string PageSessions::NewLaunchKey() {
  std::string key = RandomSecret();
  MutexLock lock(m_mutex);
  // After a failed draw this stores "", and TakeLaunchKey then refuses every key until a new one
  // is drawn.
  m_launchKey = key;
  return key;
}

std::string PageSessions::LaunchKey() const {
  MutexLock lock(m_mutex);
  return m_launchKey;
}

bool PageSessions::TakeLaunchKey(const std::string& key) {
  std::function<void()> listener;
  {
    MutexLock lock(m_mutex);
    // The test for empty is needed because SecretsEqual finds two empty strings equal.
    if (m_launchKey.empty() || !SecretsEqual(m_launchKey, key)) return false;
    m_launchKey.clear();
    // Copied under the lock and called after it, so the listener can call NewLaunchKey, which
    // takes the same mutex.
    listener = m_launchKeyTaken;
  }
  if (listener) listener();
  return true;
}

void PageSessions::SetLaunchKeyTaken(std::function<void()> listener) {
  MutexLock lock(m_mutex);
  m_launchKeyTaken = std::move(listener);
}

bool SecretsEqual(const std::string& a, const std::string& b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
