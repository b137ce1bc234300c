#pragma once
// What the web server counts instead of logging request by request: the
// requests answered within kSlowSeconds, and the refusals that any page in
// the user's browser, or any program, can cause at will (a foreign host
// name, HEAD, another site, no page session, a key that opens nothing, a
// sign-out that is not the session's own, a request the parser refuses). Each would otherwise write a line
// per request, and a flood of them would fill the log. One line at most once
// per interval says how many of each came (LogTally), and one more when the
// server stops. A slower request keeps its own line.
//
// Any thread.
#include <chrono>
#include <cstddef>

#include "base/LogTally.h"

class RequestTally {
 public:
  enum class Kind : std::size_t {
    kAnswered,
    kForeignHost,
    kHead,
    kCrossSite,
    kNoSession,
    kUnknownKey,
    kIgnoredSignOut,
    // Refused by the parser (Request::Refusal): 400, 413/414/431, 501, and
    // the old uninstaller's line.
    kMalformed,
    kTooLong,
    kTransferEncoding,
    kOldShutdownLine,
    kKinds,
  };
  // A request that took longer keeps its own "took" line.
  static constexpr double kSlowSeconds = 1.0;

  // The kind of a request the parser refused with this status.
  static Kind RefusalKind(int status);

  explicit RequestTally(std::chrono::milliseconds interval);

  void Count(Kind kind);
  // The counts not logged yet (the server stops).
  void Flush();

 private:
  LogTally m_tally;
};
