#pragma once
// The pages' own sessions: random secrets that only the user who started the
// client can come by (the launch page in the private runtime folder, or the
// signed-in account's password), never the service's session id. The loopback
// port is open to every account on the machine, so a request acts for the user
// only when it carries one of these tokens.
//
// Four kinds of secret live here, in memory only:
// - page tokens, the "sid" cookie: each ends after kDefaultIdleLimit without
//   use, when every token ends (a sign-out), or when a sign-in renews it;
// - login keys: handed to the logon form that signed in to the running
//   account with its password, exchanged once (on "/005") for a page token,
//   or an entry key, once the sign-in has succeeded; forgotten after
//   kLoginKeyLifetime;
// - entry keys: the one way from a logon form on a loopback name to the page
//   host, single-use, forgotten after kEntryKeyLifetime;
// - the launch key, written into the launch page: one use gives a page token,
//   and the owner is told at once so that it writes a fresh key.
//
// The page host, "<32 hex digits>.localhost", is drawn once per start: the
// pages live under that name alone, so the "sid" cookie, which is set for
// that host only, never goes to a page or server on another port, which the
// browser reaches by other names. It is known only to the launch page and to
// whoever just signed in with the password, and never logged.
//
// Every call may come from any thread (the web server's I/O threads, the
// client's GUI and connection threads); one mutex guards the lot. The clock is
// platform::GetEnv()'s monotonic one, so tests drive the idle limit.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "platform/Mutex.h"

class PageSessions {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr Duration kDefaultIdleLimit = std::chrono::hours(12);
  static constexpr Duration kLoginKeyLifetime = std::chrono::minutes(3);
  // An entry key is used by the very redirect that hands it out.
  static constexpr Duration kEntryKeyLifetime = std::chrono::minutes(1);
  // Bounds what a flood of sign-ins can make the store keep.
  static constexpr std::size_t kMaxTokens = 256;
  static constexpr std::size_t kMaxLoginKeys = 16;
  static constexpr std::size_t kMaxEntryKeys = 16;

  explicit PageSessions(Duration idleLimit = kDefaultIdleLimit, Duration loginKeyLifetime = kLoginKeyLifetime);
  PageSessions(const PageSessions&) = delete;
  PageSessions& operator=(const PageSessions&) = delete;

  // A new page token (32 lower-case hex digits); "" when the random source fails.
  std::string Open() EXCLUDES(m_mutex);
  // True while the token is held and has been used within the idle limit; the
  // idle time then starts again.
  bool Admit(const std::string& token) EXCLUDES(m_mutex);
  // Ends one token (a sign-in renews the browser's).
  void End(const std::string& token) EXCLUDES(m_mutex);
  // Ends every token, login key and entry key: the user signed out.
  void EndAll() EXCLUDES(m_mutex);
  std::size_t OpenCount() const EXCLUDES(m_mutex);

  // A new login key for a sign-in under way; "" when the random source fails.
  std::string NewLoginKey() EXCLUDES(m_mutex);
  // True once for a key handed out within kLoginKeyLifetime; it is then gone,
  // so two requests racing with the same key cannot both get in.
  bool TakeLoginKey(const std::string& key) EXCLUDES(m_mutex);

  // A new single-use entry key for the page host; "" when the random source fails.
  std::string NewEntryKey() EXCLUDES(m_mutex);
  // True once for a key handed out within kEntryKeyLifetime.
  bool TakeEntryKey(const std::string& key) EXCLUDES(m_mutex);

  // This start's page host, "<32 hex digits>.localhost"; "" when the random
  // source failed, and then no request is on the page host.
  const std::string& PageHost() const { return m_pageHost; }

  // Draws a new launch key in place of the old one; "" when the random source fails.
  std::string NewLaunchKey() EXCLUDES(m_mutex);
  std::string LaunchKey() const EXCLUDES(m_mutex);
  // True when key is the launch key; the key is then gone and the listener
  // (called without the lock held) writes the next one.
  bool TakeLaunchKey(const std::string& key) EXCLUDES(m_mutex);
  void SetLaunchKeyTaken(std::function<void()> listener) EXCLUDES(m_mutex);

  // 32 lower-case hexadecimal digits (128 bits) from the system's secure random source; "" when it fails.
  static std::string RandomSecret();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A secret to when it was handed out or last used.
  using KeyMap = std::map<std::string, TimePoint>;
  // Drops what has expired; the caller holds the lock.
  void Expire(TimePoint now) REQUIRES(m_mutex);
  // A new key in keys, the least recently drawn giving way past cap; "" when the random source fails.
  std::string NewKey(KeyMap PageSessions::*keys, std::size_t cap) EXCLUDES(m_mutex);
  // Removes the key from keys after dropping what has expired; true when it was there.
  bool TakeKey(KeyMap PageSessions::*keys, const std::string& key) EXCLUDES(m_mutex);

  const Duration m_idleLimit;
  const Duration m_loginKeyLifetime;
  const std::string m_pageHost;
  mutable Mutex m_mutex;
  // Token to its last use.
  std::map<std::string, TimePoint> m_tokens GUARDED_BY(m_mutex);
  // Login key to when it was handed out.
  std::map<std::string, TimePoint> m_loginKeys GUARDED_BY(m_mutex);
  // Entry key to when it was handed out.
  std::map<std::string, TimePoint> m_entryKeys GUARDED_BY(m_mutex);
  std::string m_launchKey GUARDED_BY(m_mutex);
  std::function<void()> m_launchKeyTaken GUARDED_BY(m_mutex);
};

// Equality of two secrets in a time that does not tell how much of them matched.
bool SecretsEqual(const std::string& a, const std::string& b);
