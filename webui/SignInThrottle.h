#pragma once
// Slows down the sign-ins that fail. The loopback port is open to every
// account on the machine, and all of them arrive from the same address, so
// one count serves every caller: the first kFreeFailures failed tries in a
// row cost nothing, and each one after them closes the door for a delay that
// starts at kFirstDelay and doubles up to kMaxDelay. While it is closed a try is refused at once, without looking at
// its password, so a web I/O thread never waits; the refused tries are
// counted and logged once per kLogInterval, so a flood of them cannot grow
// the log per try. A sign-in the client takes starts the count again.
//
// Any thread may call; one mutex guards the lot. The clock is
// platform::GetEnv()'s monotonic one, so tests drive the delays.
#include <chrono>
#include <cstdint>

#include "platform/Mutex.h"

class SignInThrottle {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr int kFreeFailures = 3;
  static constexpr Duration kFirstDelay = std::chrono::seconds(1);
  static constexpr Duration kMaxDelay = std::chrono::seconds(30);
  static constexpr Duration kLogInterval = std::chrono::minutes(1);

  SignInThrottle() = default;
  SignInThrottle(const SignInThrottle&) = delete;
  SignInThrottle& operator=(const SignInThrottle&) = delete;

  // Zero when a try may be checked now; otherwise the whole seconds (at
  // least 1) it still has to wait, and the try is counted as refused.
  std::chrono::seconds Admit() EXCLUDES(m_mutex);
  // A try that was checked and refused.
  void Failed() EXCLUDES(m_mutex);
  // A try the client took: the count starts again.
  void Succeeded() EXCLUDES(m_mutex);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Logs the tries refused since the last such line, if any; the caller holds the lock.
  void LogRefused(TimePoint now, const char* when) REQUIRES(m_mutex);

  Mutex m_mutex;
  int m_failures GUARDED_BY(m_mutex) = 0;
  TimePoint m_closedUntil GUARDED_BY(m_mutex){};
  std::uint64_t m_refusedUnlogged GUARDED_BY(m_mutex) = 0;
  bool m_refusedLoggedOnce GUARDED_BY(m_mutex) = false;
  TimePoint m_refusedLoggedAt GUARDED_BY(m_mutex){};
};
