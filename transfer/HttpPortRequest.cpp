/*
 * Reads a request head from a socket, takes the encrypted pair out of it, and turns a decrypted
 * query into a request and back, and builds the head of the reply. ReadHead's text goes to
 * ParseHead, while a relay's query goes to SplitRelayQuery; both give the same pair, whose
 * decrypted text ParseQuery reads. The functions share no state, and a malformed input comes back
 * as an empty optional. The helpers return views into the caller's text, which are copied into
 * strings before a result leaves.
 */
#include "transfer/HttpPortRequest.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "base/Text.h"
#include "base/Version.h"

namespace {

constexpr std::string_view kRequestStart = "GET /699?";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Empty pieces are kept: "a&&b" gives three, and an empty text gives one empty piece. The views
// are valid only as long as the text behind them.
std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = text.find('&', start);
    pieces.push_back(text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) return pieces;
    start = amp + 1;
  }
}

// After the first "=", or nothing when there is none.
std::string_view ValueOf(std::string_view piece) {
  const std::size_t equals = piece.find('=');
  return equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
}

// A decimal number, with a leading "-" only when signed.
std::optional<std::int64_t> Decimal(std::string_view text, bool sign = false) {
  std::int64_t value = 0;
  if (text.empty() || text.front() == '+' || (text.front() == '-' && !sign)) return std::nullopt;
  // The whole text must be used up: "12a" gives nothing, and so does a number too large for 64
  // bits.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The same deadline holds for every read, so bytes that trickle in do not extend it. With any
// status but Ok, head may hold a part of a request and must not be parsed.
HttpPortRequest::HeadStatus HttpPortRequest::ReadHead(platform::TcpSocket& socket, std::size_t maxBytes,
                                                      platform::TcpSocket::Clock::time_point deadline,
                                                      std::string& head) {
  head.clear();
  char buffer[4096];
  while (head.size() < maxBytes) {
    // Never past the blank line: the rest is not the head's.
    const std::size_t want = std::min(sizeof(buffer), maxBytes - head.size());
    const platform::SocketResult got = socket.ReadSome(buffer, want, platform::Deadline::Fixed(deadline));
    switch (got.status) {
      case platform::SocketStatus::Ok:
        break;
      case platform::SocketStatus::TimedOut:
        return HeadStatus::TimedOut;
      case platform::SocketStatus::Closed:
        return HeadStatus::Closed;
      default:
        return HeadStatus::Failed;
    }
    // The blank line may be split between two reads, so the search goes back three bytes: with 100
    // bytes held it starts at 97. Starting at 100 would miss a "\r\n\r\n" that began in the
    // earlier read.
    const std::size_t from = head.size() < kHeadEnd.size() ? 0 : head.size() - (kHeadEnd.size() - 1);
    head.append(buffer, got.bytes);
    const std::size_t end = head.find(kHeadEnd, from);
    if (end != std::string::npos) {
      head.resize(end + kHeadEnd.size());
      return HeadStatus::Ok;
    }
  }
  // A blank line that ends exactly at maxBytes is still found above, as the search runs before the
  // loop tests the size again.
  return HeadStatus::TooLong;
}

std::optional<HttpPortRequest::Encrypted> HttpPortRequest::ParseHead(std::string_view head) {
  if (!head.starts_with(kRequestStart)) return std::nullopt;
  const std::size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos) return std::nullopt;
  const std::string_view line = head.substr(0, lineEnd);
  // "... HTTP/1.x": the version closes the line.
  constexpr std::string_view kVersion = " HTTP/1.";
  // The start takes 9 characters, the version 8 and its digit 1, so a line under 18 is refused.
  // This keeps the subtractions below from wrapping around.
  if (line.size() < kRequestStart.size() + kVersion.size() + 1) return std::nullopt;
  const std::size_t version = line.size() - kVersion.size() - 1;
  if (line.substr(version, kVersion.size()) != kVersion || line.back() < '0' || line.back() > '9') {
    return std::nullopt;
  }
  const std::string_view query = line.substr(kRequestStart.size(), version - kRequestStart.size());
  // Only the blanks around the query may separate the parts of the line; one inside it makes the
  // line malformed.
  if (query.find(' ') != std::string_view::npos) return std::nullopt;
  Encrypted encrypted;
  // The flags record that a piece was there, not that it had a value: "de=" with nothing behind it
  // passes here. Of repeated pieces the last one counts.
  bool data = false;
  bool vector = false;
  for (std::string_view piece : Pieces(query)) {
    if (piece.starts_with("de=")) {
      encrypted.data = std::string(piece.substr(3));
      data = true;
    } else if (piece.starts_with("iv=")) {
      encrypted.vector = std::string(piece.substr(3));
      vector = true;
    }
  }
  if (!data || !vector) return std::nullopt;
  return encrypted;
}

std::optional<HttpPortRequest::Encrypted> HttpPortRequest::SplitRelayQuery(std::string_view query) {
  const std::size_t amp = query.find('&');
  if (amp == std::string_view::npos) return std::nullopt;
  // "x=AB&y=CD" gives AB and CD whatever the names are. A piece without "=" gives an empty text,
  // and a second "&" stays in the vector.
  return Encrypted{std::string(ValueOf(query.substr(0, amp))), std::string(ValueOf(query.substr(amp + 1)))};
}

std::optional<HttpPortRequest::Request> HttpPortRequest::ParseQuery(std::string_view plain) {
  std::string_view file;
  std::string_view size;
  std::string_view user;
  // Optional, because a missing piece asks for the file itself while an empty "thumb=" asks for
  // the default thumbnail.
  std::optional<std::string_view> thumb;
  for (std::string_view piece : Pieces(plain)) {
    if (piece.starts_with("file=")) {
      file = piece.substr(5);
    } else if (piece.starts_with("size=")) {
      size = piece.substr(5);
    } else if (piece.starts_with("user=")) {
      user = piece.substr(5);
    } else if (piece.starts_with("thumb=")) {
      thumb = piece.substr(6);
    }
  }
  Request request;
  // A missing size leaves an empty text, which is no number, so the request is refused; a negative
  // one is refused too.
  const std::optional<std::int64_t> parsedSize = Decimal(size);
  if (!parsedSize || !UrlDecode(std::string(file), request.file) || !UrlDecode(std::string(user), request.user) ||
      request.file.empty() || request.user.empty()) {
    return std::nullopt;
  }
  request.size = *parsedSize;
  if (thumb) {
    const std::optional<std::int64_t> pixels = Decimal(*thumb, true);
    const std::int64_t wanted = pixels && *pixels != 0 ? *pixels : kDefaultThumbnail;
    // Clamped in 64 bits before the cast, so a huge value cannot wrap in int: 5000 becomes 1024,
    // -5 becomes 1, and 0 has already become 48.
    request.thumbnail = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(wanted, 1), kMaxThumbnail));
  }
  return request;
}

std::string HttpPortRequest::MakeQuery(const Request& request) {
  std::string query = "file=" + UrlEncodeString(request.file) + "&size=" + std::to_string(request.size) +
                      "&user=" + UrlEncodeString(request.user);
  // A zero must be left out: ParseQuery would read "thumb=0" as a wish for the default thumbnail,
  // not for the file.
  if (request.thumbnail != 0) query += "&thumb=" + std::to_string(request.thumbnail);
  return query;
}

std::string HttpPortRequest::AttachmentName(const std::string& name) {
  const std::size_t slash = name.rfind('\\');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string quoted;
  for (char c : last) {
    // Compared unsigned: where char is signed, the bytes of a UTF-8 name from 0x80 up would be
    // negative and be replaced as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      quoted += '_';  // a line break would end the header
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else {
      quoted += c;
    }
  }
  return quoted;
}

std::string HttpPortRequest::ReplyHead(const std::string& name, std::time_t lastWrite, std::int64_t length) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string modified;
  std::tm utc{};
  // An unknown or unconvertible time leaves the Last-Modified value empty. The day and month names
  // come from the tables above because HTTP dates are in English whatever the locale.
  if (lastWrite >= 0 && gmtime_r(&lastWrite, &utc)) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    modified = text;
  }
  // The blank line at the end belongs to the head, so the body follows directly, and length must
  // be the number of bytes sent after it.
  return std::string("HTTP/1.1 200 OK\r\n") + "Server: Quorvel-HttpSvr/" + kClientVersion + "\r\n" +
         "Last-Modified: " + modified + "\r\n" + "Accept-Ranges: bytes\r\n" +
         "Content-Type: application/octet-stream\r\n" + "Content-Disposition: attachment; filename=\"" +
         AttachmentName(name) + "\"\r\n" + "Connection: close\r\n" + "Content-Length: " + std::to_string(length) +
         "\r\n\r\n";
}
