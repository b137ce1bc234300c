/*
 * Cuts a connection's byte stream into the pieces the request parser takes. Append adds bytes
 * behind the unread ones; Feed passes whole lines until the request's state turns to Body, then
 * the body bytes still missing, and moves m_position past what it passed on.
 */
#include "webui/RequestReader.h"

#include <algorithm>

void RequestReader::Append(std::string_view bytes) {
  Compact();
  m_data.append(bytes);
}

ConsumeResult RequestReader::Feed(Request& request) {
  for (;;) {
    if (request.State() == ParseState::Body) {
      const std::size_t take = std::min<std::size_t>(request.MissingBodyBytes(), Buffered());
      if (take == 0) return ConsumeResult::NeedBody;
      const ConsumeResult result = request.Consume(std::string_view(m_data).substr(m_position, take));
      m_position += take;
      if (result != ConsumeResult::NeedBody) return result;
      continue;
    }
    const std::size_t lineFeed = m_data.find('\n', m_position);
    // Counts the line feed too: with m_position 10 and the feed at 14, 5 bytes. Without a feed it
    // is all that is buffered, so a line that never ends still meets the limit.
    const std::size_t available = lineFeed == std::string::npos ? Buffered() : lineFeed + 1 - m_position;
    if (available > kMaxLineBytes) {
      return request.Refuse(request.State() == ParseState::RequestLine ? 414 : 431,
                            "WebServer: Line too long: " + std::to_string(available) + " bytes");
    }
    if (lineFeed == std::string::npos) return ConsumeResult::NeedMore;
    const ConsumeResult result = request.Consume(std::string_view(m_data).substr(m_position, available));
    m_position += available;
    if (result != ConsumeResult::NeedMore && result != ConsumeResult::NeedBody) return result;
  }
}

ConsumeResult RequestReader::FeedRest(Request& request) {
  // A stream that ends among the headers or in the body feeds nothing.
  if (Buffered() == 0 || request.State() != ParseState::RequestLine) return ConsumeResult::NeedMore;
  const std::string rest = m_data.substr(m_position);
  m_position = m_data.size();
  return request.Consume(rest);
}

void RequestReader::Compact() {
  // Dropping what was read once it is most of the buffer keeps appends cheap.
  if (m_position > 0 && m_position * 2 >= m_data.size()) {
    m_data.erase(0, m_position);
    m_position = 0;
  }
}
