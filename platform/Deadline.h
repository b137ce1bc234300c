#pragma once
// When a step on a connection must be done (platform/TcpSocket.h), of one of
// two kinds, named where it is made:
// - Fixed: a plain time. A pump that looks at two ends in turn gets each
//   slice back when it ends.
// - ForAnswer: a step that waits for the peer's answer to what this side
//   sent. It does not end while the peer still takes that: a friend held to
//   a low rate may need minutes to read what the buffers between the two
//   hold before it can answer or make room. The socket that waits keeps the
//   last time it saw the peer take data, and moves the deadline on to its
//   wait limit after that time (TcpSocket::Until); so the same deadline,
//   used on another socket, may end at another time.
#include <chrono>

namespace platform {

struct Deadline {
  using Clock = std::chrono::steady_clock;
  enum class Kind { Fixed, ForAnswer };

  static Deadline Fixed(Clock::time_point when) { return Deadline(when, Kind::Fixed); }
  static Deadline ForAnswer(Clock::time_point when) { return Deadline(when, Kind::ForAnswer); }

  bool IsForAnswer() const { return kind == Kind::ForAnswer; }

  Clock::time_point at;
  Kind kind;

 private:
  Deadline(Clock::time_point when, Kind k) : at(when), kind(k) {}
};

}  // namespace platform
