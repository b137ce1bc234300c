/*
 * Builds a reply and hands it to its connection. Headers sit in a sorted map, cookies in a list,
 * and the body in one shared text followed by optional shared pieces. Send first settles the
 * Connection header, then serializes the head and passes it with the body's pointers to the
 * connection's Write, so the body is not copied. AddStandardHeaders has to run before Send for its
 * headers to go out.
 */
#include "webui/Response.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "base/Text.h"
#include "base/Version.h"
#include "platform/Env.h"
#include "webui/Connection.h"
#include "webui/SharedConstBuffer.h"

namespace {

const std::map<int, const char*>& StatusTexts() {
  static const std::map<int, const char*> texts = {
      {200, "200 OK"},
      {201, "201 Created"},
      {202, "202 Accepted"},
      {204, "204 No Content"},
      {300, "300 Multiple Choices"},
      {301, "301 Moved Permanently"},
      {302, "302 Moved Temporarily"},
      {303, "303 See Other"},
      {304, "304 Not Modified"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {405, "405 Method Not Allowed"},
      {413, "413 Payload Too Large"},
      {414, "414 URI Too Long"},
      {431, "431 Request Header Fields Too Large"},
      {500, "500 Internal Server Error"},
      {501, "501 Not Implemented"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
  };
  return texts;
}

// A header value never ends its line early: a CR or LF that slipped into one
// from a parameter could otherwise start a header of its own.
std::string OneLine(const std::string& text) {
  std::string line = text;
  line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }), line.end());
  return line;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  // substr stops at the end of a shorter text, which then differs from the prefix in length and
  // does not match.
  return EqualsIgnoringAsciiCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

std::string StatusLine(int code) {
  // A code missing from the table, such as 418, gets "500 Internal Server Error".
  const auto found = StatusTexts().find(code);
  return std::string("HTTP/1.1 ") + (found == StatusTexts().end() ? StatusTexts().at(500) : found->second);
}

std::string HttpDate(std::optional<std::int64_t> unixTime) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t seconds = unixTime.value_or(platform::GetEnv().UnixTime());
  // Civil date from days since 1970 (proleptic Gregorian), free of the C locale and time zone.
  std::int64_t days = seconds / kSecondsPerDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1 gives day 0
  // and rest -1, corrected below to day -1 and 86399, which is 23:59:59.
  std::int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  // days % 7 lies between -6 and 6, and adding 11 keeps the sum positive. Day 0 gives 11 % 7 = 4,
  // "Thu"; day -1 gives 10 % 7 = 3, "Wed".
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Counts from 1 March of year 0 instead, so that a leap day is the last day of its year. Day 0
  // becomes 719468.
  const std::int64_t z = days + 719468;
  // An era is 400 years, or 146097 days; the adjustment for negative z makes the division round
  // down. 719468 falls in era 4, at day 135080 of it.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  // The corrections take out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 =
  // 369, and the next line then finds day 306 of that year.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and five of them in a row from there span 153 days. Day 306
  // gives mp = 1532 / 153 = 10, then day 306 - 306 + 1 = 1 and month 10 - 9 = 1.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the year that began the March before, hence the added 1: 369 +
  // 1600 + 1 = 1970.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[weekday], day, kMonths[month - 1],
                static_cast<long long>(year), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

Response::Response(std::weak_ptr<Connection> connection)
    : m_connection(std::move(connection)), m_created(platform::GetEnv().SteadyNow()) {}

Response::~Response() = default;

void Response::Finish() {
  // With the connection gone there is nothing to tell, and the call does nothing.
  if (const auto connection = LockConnection()) connection->Finish(this);
}

std::string Response::Serialize() const { return SerializeHead() + Body(); }

std::string Response::Body() const {
  std::string body;
  body.reserve(BodySize());
  body += *m_body;
  for (const auto& piece : m_pieces) body += *piece;
  return body;
}

std::size_t Response::BodySize() const {
  std::size_t size = m_body->size();
  for (const auto& piece : m_pieces) size += piece->size();
  return size;
}

void Response::SetBody(std::string body) {
  // A new string instead of a change in place: a write in flight may still point into the old one.
  m_body = std::make_shared<std::string>(std::move(body));
  m_pieces.clear();
}

void Response::SetBodyPieces(std::vector<std::shared_ptr<const std::string>> pieces) {
  m_body = std::make_shared<std::string>();
  // Body and BodySize dereference each piece without a check, so null ones must not get in.
  std::erase_if(pieces, [](const auto& piece) { return !piece; });
  m_pieces = std::move(pieces);
}

std::string Response::SerializeHead() const {
  std::string text;
  text.reserve(256);
  text += StatusLine(m_status);
  text += "\r\n";
  bool cookiesWritten = false;
  const auto writeCookies = [&] {
    for (const std::string& cookie : m_cookies) text += "Set-Cookie: " + OneLine(cookie) + "\r\n";
    cookiesWritten = true;
  };
  for (const auto& [name, value] : m_headers) {
    // Puts the cookies where "Set-Cookie" would sort among the header names, for example after
    // "Server". The flag keeps them from being written twice.
    if (!cookiesWritten && name > "Set-Cookie") writeCookies();
    text += OneLine(name);
    text += ": ";
    text += OneLine(value);
    text += "\r\n";
  }
  // Reached without the cookies written when no header name sorts after "Set-Cookie".
  if (!cookiesWritten) writeCookies();
  text += "\r\n";
  return text;
}

void Response::AppendBody(const std::string& bytes) {
  // m_body is sent before the pieces, so once there are pieces, new bytes must become a further
  // piece to stay last.
  if (!m_pieces.empty()) {
    m_pieces.push_back(std::make_shared<const std::string>(bytes));
    return;
  }
  // A write still sending the body keeps the bytes it was given.
  if (m_body.use_count() > 1) m_body = std::make_shared<std::string>(*m_body);
  m_body->append(bytes);
}

void Response::AddStandardHeaders() {
  // Takes the body's size as it is now; bytes appended later are not counted. Like the next three
  // headers, it leaves a value set earlier alone, while those after them are overwritten.
  if (!HasHeader("Content-Length")) SetHeader("Content-Length", std::to_string(BodySize()));
  if (!HasHeader("Content-Type")) SetHeader("Content-Type", "text/html");
  if (!HasHeader("Date")) SetHeader("Date", HttpDate());
  if (!HasHeader("Server")) SetHeader("Server", std::string("Quorvel-HttpSvr/") + kClientVersion);
  // Provisional: Send replaces it once it knows whether the connection is kept.
  SetHeader("Connection", "close");
  // A link followed from a page would name the page host to another port.
  // Not "no-referrer": the browser would then send "Origin: null" with the
  // pages' own form posts, which the site check refuses.
  SetHeader("Referrer-Policy", "same-origin");
  if (!m_cacheable) {
    SetHeader("Cache-Control", "no-cache, must-revalidate");
    SetHeader("Pragma", "no-cache");
  }
  // No page of another origin may read what this server answers.
  for (auto it = m_headers.begin(); it != m_headers.end();) {
    // erase returns the iterator after the removed entry, so the loop goes on without skipping
    // one. The map tells upper from lower case, so the prefix is compared without regard to it.
    it = StartsWithIgnoringCase(it->first, "Access-Control-") ? m_headers.erase(it) : std::next(it);
  }
}

void Response::SetCookie(const std::string& name, const std::string& value, std::optional<std::int64_t> expiry,
                         const std::string& domain, const std::string& path) {
  // Without an expiry there is no "expires" part, and the browser keeps the cookie for its session
  // only.
  std::string cookie = name + "=" + value + (expiry ? "; expires=" + HttpDate(*expiry) : std::string());
  if (!domain.empty()) cookie += "; domain=" + domain;
  if (!path.empty()) cookie += "; path=" + path;
  cookie += "; HttpOnly; SameSite=Strict";
  m_cookies.push_back(std::move(cookie));
}

void Response::CopyHeadersAndCookies(const Response& other) {
  // A header of the same name takes the other reply's value, while cookies are added behind those
  // already here, duplicates included.
  for (const auto& [name, value] : other.m_headers) m_headers[name] = value;
  m_cookies.insert(m_cookies.end(), other.m_cookies.begin(), other.m_cookies.end());
}

void Response::CopyCookies(const Response& other) {
  m_cookies.insert(m_cookies.end(), other.m_cookies.begin(), other.m_cookies.end());
}

void Response::Send(WriteHandler completion) {
  const auto connection = LockConnection();
  // The completion is not run in this case.
  if (!connection) return;
  // Must come before SerializeHead, which writes the Connection header this sets.
  SettleConnectionHeader();
  // One write of the head and the body, which stays shared with the reply instead of being copied.
  std::vector<SharedConstBuffer::Piece> body;
  body.reserve(1 + m_pieces.size());
  // Sharing m_body raises its use count, which makes AppendBody work on a copy while the write
  // holds it.
  body.push_back(m_body);
  body.insert(body.end(), m_pieces.begin(), m_pieces.end());
  connection->Write(SharedConstBuffer(SerializeHead(), std::move(body)), std::move(completion));
}

double Response::ElapsedSeconds() const {
  // Cut to whole milliseconds: 1.2349 s gives 1.234.
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(platform::GetEnv().SteadyNow() - m_created);
  return static_cast<double>(age.count()) / 1000.0;
}

std::string Response::Header(const std::string& name) const {
  const auto found = m_headers.find(name);
  // A missing header and one with an empty value both give ""; HasHeader tells them apart.
  return found == m_headers.end() ? std::string() : found->second;
}

void Response::SettleConnectionHeader() {
  // Without a stated length the browser can find the end of the body only by the connection
  // closing.
  m_keepAlive = m_keepAlive && HasHeader("Content-Length");
  SetHeader("Connection", m_keepAlive ? "keep-alive" : "close");
}
