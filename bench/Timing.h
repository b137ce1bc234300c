#pragma once
// Timings of the benchmarks that run programs or sign-ins one at a time.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  double median;
  double p95;
};

inline Figures Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {Median(samples), samples[std::min(samples.size() - 1, samples.size() * 95 / 100)]};
}

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Polls a condition that other threads make true; false once failSafe has
// passed without it (a hang, never a timing).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration failSafe) {
  const auto deadline = Clock::now() + failSafe;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace bench
