/*
 * Makes sign-in tries wait after repeated failures. A caller asks Admit first, checks the password
 * when it gets zero, and reports the outcome through Failed or Succeeded. Those two move
 * m_closedUntil, the time Admit compares with the clock; refused tries do not lengthen the wait.
 */
#include "webui/SignInThrottle.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/Logger.h"
#include "platform/Env.h"

namespace {

std::string SecondsText(std::chrono::seconds seconds) { return std::to_string(seconds.count()) + " s"; }

std::string TriesText(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " try" : " tries"); }

}  // namespace

std::chrono::seconds SignInThrottle::Admit() {
  const TimePoint now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  if (now >= m_closedUntil) {
    // What the last line did not count yet is told before the next try's own lines.
    if (m_refusedUnlogged > 0) LogRefused(now, "before the wait ended");
    return std::chrono::seconds(0);
  }
  ++m_refusedUnlogged;
  // Rounded up, so 1.2 s left is told as 2 s and a caller who waits that long is not early.
  const auto wait = std::max(std::chrono::ceil<std::chrono::seconds>(m_closedUntil - now), std::chrono::seconds(1));
  if (!m_refusedLoggedOnce || now - m_refusedLoggedAt >= kLogInterval) {
    LogRefused(now, ("while failed tries wait; the next is taken in " + SecondsText(wait)).c_str());
  }
  return wait;
}

void SignInThrottle::Failed() {
  const TimePoint now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  // Stops at INT_MAX, since a signed overflow would be undefined.
  if (m_failures < INT_MAX) ++m_failures;
  if (m_failures <= kFreeFailures) return;
  // Past a few doublings the cap holds; the shift stays far from overflowing.
  const int doublings = std::min(m_failures - kFreeFailures - 1, 16);
  // The fourth failure in a row waits 1 s, the fifth 2 s, the eighth 16 s; the ninth would give 32
  // s and is held to 30 s.
  const Duration delay = std::min(kFirstDelay * (1 << doublings), kMaxDelay);
  m_closedUntil = now + delay;
  Log("LOGIN: " + std::to_string(m_failures) + " failed sign-in tries in a row; the next is taken in " +
      SecondsText(std::chrono::ceil<std::chrono::seconds>(delay)));
}

void SignInThrottle::Succeeded() {
  MutexLock lock(m_mutex);
  if (m_failures > kFreeFailures) Log("LOGIN: A sign-in was taken; failed tries are counted from 0 again");
  m_failures = 0;
  // Ends a delay still running, so the next try is not held up.
  m_closedUntil = TimePoint{};
}

void SignInThrottle::LogRefused(TimePoint now, const char* when) {
  Log("LOGIN: SLOWED - refused " + TriesText(m_refusedUnlogged) + " to sign in, unchecked, " + when);
  // Starting again from 0 keeps a refused try from being counted in two lines.
  m_refusedUnlogged = 0;
  m_refusedLoggedOnce = true;
  m_refusedLoggedAt = now;
}
