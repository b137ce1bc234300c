#pragma once
// When a step on a connection must be done (platform/TcpSocket.h). A plain
// time is fixed: a pump that looks at two ends in turn gets each slice back
// when it ends. A step that waits for the peer's answer to what this side
// sent (ForAnswer) does not end while the peer still takes that: a friend
// held to a low rate may need minutes to read what the buffers between the
// two hold before it can answer or make room. Its deadline moves on to a
// wait limit after the last time the peer was seen taking data.
#include <chrono>

namespace platform {

struct Deadline {
  using Clock = std::chrono::steady_clock;

  // A plain time converts: a fixed deadline.
  Deadline(Clock::time_point when) : at(when) {}  // NOLINT(google-explicit-constructor)
  static Deadline ForAnswer(Clock::time_point when) {
    Deadline deadline(when);
    deadline.forAnswer = true;
    return deadline;
  }

  Clock::time_point at;
  bool forAnswer = false;
};

}  // namespace platform
