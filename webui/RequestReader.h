#pragma once
// The bytes of one connection on their way into its requests: kept as they
// arrive, cut into the lines of a request's head and then exactly the body
// bytes it declared. What follows a complete request stays for the next one
// (pipelined requests), so the same bytes give the same requests however the
// socket happens to split them.
#include <cstddef>
#include <string>
#include <string_view>

#include "webui/Request.h"

class RequestReader {
 public:
  // A line longer than this is refused before its line feed arrives.
  static constexpr std::size_t kMaxLineBytes = Request::kMaxHeaderBytes + 2;

  void Append(std::string_view bytes);
  // Feeds the kept bytes to the request until it is complete or refused, or
  // the bytes run out (NeedMore while its head arrives, NeedBody after).
  ConsumeResult Feed(Request& request);
  // At the end of the stream: a last request line without its line feed is
  // fed as it is, so the old uninstaller's shutdown line is refused with a
  // log line like any other.
  ConsumeResult FeedRest(Request& request);
  std::size_t Buffered() const { return m_data.size() - m_position; }

 private:
  void Compact();

  std::string m_data;
  std::size_t m_position = 0;
};
