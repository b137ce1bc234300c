/*
 * Parses a reply from one growing buffer: Line and Copy take bytes off its front and call Fill
 * only when it holds too little. ReadHead must run first and consume the head through its empty
 * line, so that ReadBody starts at the body's first byte. Bytes received beyond a line or chunk
 * stay buffered for the next step. On failure the methods return false with the reason in why, and
 * the reader stands somewhere inside the reply.
 */
#include "client/HttpReplyReader.h"

#include <algorithm>
#include <cctype>

#include "base/Text.h"

namespace {

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Digits only, few enough that the value fits.
std::optional<std::int64_t> Number(const std::string& text, int base = 10) {
  // Fifteen digits stay below 2^60 even in base 16, so the multiplication below cannot overflow.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    const int digit = std::isdigit(u) ? c - '0' : base == 16 && std::isxdigit(u) ? std::tolower(u) - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace

// limit counts the line without its CRLF.
bool HttpReplyReader::Line(std::string& line, std::size_t limit, std::string& why) {
  for (;;) {
    const std::size_t end = m_buffer.find("\r\n");
    if (end != std::string::npos && end <= limit) {
      line = m_buffer.substr(0, end);
      m_buffer.erase(0, end + 2);
      return true;
    }
    // At limit + 1 bytes the last one may be the CR of a line that just fits, so one more read is
    // allowed. With limit 0, a lone CR waits for its LF, while two bytes other than CRLF fail.
    if (m_buffer.size() > limit + 1) {
      why = "a line of the reply is too long or malformed";
      return false;
    }
    if (!Fill(why)) return false;
  }
}

bool HttpReplyReader::Copy(std::int64_t n, const Sink& sink, std::string& why) {
  while (n > 0) {
    if (m_buffer.empty() && !Fill(why)) return false;
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(m_buffer.size())));
    if (!sink(m_buffer.data(), take, why)) return false;
    m_buffer.erase(0, take);
    n -= static_cast<std::int64_t>(take);
  }
  return true;
}

bool HttpReplyReader::ReadHead(HttpReplyHead& head, std::string& why) {
  std::string line;
  if (!Line(line, kMaxHeader, why)) return false;
  // "HTTP/1.x NNN reason"
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ') {
    why = "the reply is not HTTP";
    return false;
  }
  // In "HTTP/1.1 200" the status takes positions 9 to 11, hence the minimum of 12 characters
  // above.
  const auto status = Number(line.substr(9, 3));
  if (!status) {
    why = "the reply has no status";
    return false;
  }
  head.status = static_cast<int>(*status);
  std::size_t total = line.size();
  for (;;) {
    if (!Line(line, kMaxHeader, why)) return false;
    // Bounds the head as a whole; the limit given to Line bounds just one line.
    total += line.size() + 2;
    if (total > kMaxHeader) {
      why = "the reply's header is too long";
      return false;
    }
    if (line.empty()) return true;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = AsciiLower(Trim(line.substr(0, colon)));
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "content-length") {
      const auto length = Number(value);
      // A repeated length is accepted if it is the same; two different ones would leave the body's
      // end in doubt.
      if (!length || (head.contentLength && *head.contentLength != *length)) {
        why = "the reply's Content-Length is bad";
        return false;
      }
      head.contentLength = length;
    } else if (name == "transfer-encoding") {
      if (AsciiLower(value) != "chunked") {
        why = "the reply's transfer coding is not chunked";
        return false;
      }
      head.chunked = true;
    } else if (name == "location") {
      head.location = value;
    }
  }
}

bool HttpReplyReader::ReadBody(const HttpReplyHead& head, std::int64_t cap, const Sink& sink, std::string& why) {
  if (head.chunked) {
    if (head.contentLength) {
      why = "the reply has both a length and a chunked coding";
      return false;
    }
    return ReadChunked(cap, sink, why);
  }
  if (!head.contentLength) {
    why = "the reply has no Content-Length";
    return false;
  }
  // Refused before the sink gets a byte. In ReadChunked the total is known only chunk by chunk, so
  // the sink may already hold earlier chunks when the cap is passed.
  if (*head.contentLength > cap) {
    why = "the reply is larger than expected (" + std::to_string(*head.contentLength) + " bytes)";
    return false;
  }
  return Copy(*head.contentLength, sink, why);
}

bool HttpReplyReader::ReadChunked(std::int64_t cap, const Sink& sink, std::string& why) {
  std::int64_t total = 0;
  std::string line;
  for (;;) {
    if (!Line(line, kMaxChunkLine, why)) return false;
    // An extension after ";" is dropped: "1a;x=1" gives 26.
    const auto size = Number(Trim(line.substr(0, line.find(';'))), 16);
    if (!size) {
      why = "a chunk's size is bad";
      return false;
    }
    if (*size == 0) break;
    total += *size;
    if (total > cap) {
      why = "the reply is larger than expected";
      return false;
    }
    // Limit 0 demands the CRLF directly after the chunk's data, so a wrong chunk size shows up
    // here.
    if (!Copy(*size, sink, why) || !Line(line, 0, why)) return false;
  }
  // Trailers, up to the empty line.
  do {
    if (!Line(line, kMaxChunkLine, why)) return false;
  } while (!line.empty());
  return true;
}
