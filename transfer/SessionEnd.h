#pragma once
// How a transfer connection's session ended. The scheduler holds a friend
// back, and the client forgets the friend's address, only for what says
// the friend or the way to it failed; the user's own pause or cancel, a
// change in the queue and the client's own shutdown cost the friend nothing.

enum class SessionEnd : int {
  kFinished,        // the queue ran empty (or the downloader ended the upload)
  kPaused,          // the user paused the file being moved
  kCancelled,       // the user removed the file being moved
  kQueueChanged,    // another file's turn came, or none
  kRefused,         // the friend broke the exchange's rules
  kLocalError,      // a local file could not be made, written or named
  kShutDown,        // this client stopped the thread (sign-out, shutdown)
  kNetworkFailure,  // the connection could not be made, or broke
};

// Whether the friend waits before the next try: the same end would follow
// at once otherwise (a dead way, a peer that breaks the rules, a disk that
// cannot take the data).
constexpr bool BacksOff(SessionEnd end) {
  return end == SessionEnd::kNetworkFailure || end == SessionEnd::kRefused || end == SessionEnd::kLocalError;
}

// Whether the way to the friend is in doubt, so that its address is asked
// for again.
constexpr bool IsNetworkFailure(SessionEnd end) { return end == SessionEnd::kNetworkFailure; }

// Whether the connection ends in order (the TLS close notification, then
// the TCP end) rather than at once: the session itself is sound, and the
// uploader reads from the orderly close that the downloader stopped on
// purpose, not that the connection broke.
constexpr bool EndsInOrder(SessionEnd end) {
  return end == SessionEnd::kFinished || end == SessionEnd::kPaused || end == SessionEnd::kCancelled ||
         end == SessionEnd::kQueueChanged;
}

constexpr const char* SessionEndText(SessionEnd end) {
  switch (end) {
    case SessionEnd::kFinished:
      return "finished";
    case SessionEnd::kPaused:
      return "paused";
    case SessionEnd::kCancelled:
      return "cancelled";
    case SessionEnd::kQueueChanged:
      return "queue changed";
    case SessionEnd::kRefused:
      return "refused";
    case SessionEnd::kLocalError:
      return "local file error";
    case SessionEnd::kShutDown:
      return "shut down";
    case SessionEnd::kNetworkFailure:
      return "network failure";
  }
  return "unknown";
}
