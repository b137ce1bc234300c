/*
 * Counts events by kind and leaves the wording and timing of the log lines to a LogTally. A kind's
 * enum value is its index into the names handed over at construction; RefusalKind picks the kind
 * for a status the parser refused with.
 */
#include "webui/RequestTally.h"

#include <string>
#include <vector>

namespace {

// In the order of RequestTally::Kind.
std::vector<std::string> KindNames() {
  // A kind added or moved in the enum needs the same change here, or counts appear under another
  // kind's text.
  return {
      "requests answered within a second",
      "refused for a host name that is not the pages'",
      "HEAD requests refused",
      "refused from another site",
      "refused without a page session",
      "launch-page keys that opened nothing",
      "sign-outs ignored that were not the session's own",
      "malformed requests refused",
      "requests refused for a line or body too long",
      "requests refused for a Transfer-Encoding",
      "old uninstaller's shutdown lines dropped",
  };
}

}  // namespace

RequestTally::RequestTally(std::chrono::milliseconds interval)
    : m_tally("WebServer: counted, not logged one by one", KindNames(), interval) {}

void RequestTally::Count(Kind kind) { m_tally.Count(static_cast<std::size_t>(kind)); }

void RequestTally::Flush() { m_tally.Flush(); }

RequestTally::Kind RequestTally::RefusalKind(int status) {
  switch (status) {
    case 0:
      return Kind::kOldShutdownLine;
    case 413:
    case 414:
    case 431:
      return Kind::kTooLong;
    case 501:
      return Kind::kTransferEncoding;
    // 400 lands here, and so does a status without a case.
    default:
      return Kind::kMalformed;
  }
}
