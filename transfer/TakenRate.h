#pragma once
// The rate at which a friend takes an upload's data, as the uploader shows
// it: from what the connection saw taken, not from what went into the
// socket, which fills in bursts whenever the friend's window opens. What is
// taken grows in steps (a window's worth at a time, a few seconds apart at
// a low rate), so the rate is the slope between the first and the last
// step within the span: steady steps give a steady rate, where a count over
// a fixed window would swing with the number of steps that fell into it. A
// friend that takes nothing for the span has a rate of 0. The first three
// seconds of a file fill the buffers on the way (a relay's, the friend's
// own) at the network's speed, not the friend's: they say nothing of the
// rate; nor do steps less than three seconds apart, which the friend's
// window may bring close together.
//
// Times are the environment's steady clock. One thread uses it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

class TakenRate {
 public:
  static constexpr std::chrono::seconds kSpan{10};
  static constexpr std::chrono::seconds kFill{3};
  static constexpr std::chrono::seconds kLeast{3};

  // The friend has taken this much of the file so far.
  void Add(std::int64_t taken);
  // Bytes per second; 0 until steps at least kLeast apart were seen, and after a span without one.
  std::int64_t Rate() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Step {
    Clock::time_point at;
    std::int64_t taken = 0;
  };
  std::deque<Step> m_steps;
  std::optional<Clock::time_point> m_first;  // the first Add
};
