#pragma once
// Polls a condition that another thread makes true. The limit only turns a
// hang into a failure; it is never a timing check.
#include <chrono>
#include <functional>
#include <thread>

// Only a bound that turns a hang into a failure, never a timing check.
inline constexpr std::chrono::seconds kFailSafe{60};

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::duration failSafe = kFailSafe) {
  const auto deadline = std::chrono::steady_clock::now() + failSafe;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
