/*
 * Feeds each piece of text to the step that matches m_parseState, so pieces have to arrive in wire
 * order. Head lines are at first just checked and stored; the blank line that ends them triggers
 * FinishHeaders, which builds the header map, settles the body length and decodes the target,
 * query and cookies. Lookups by header, parameter or cookie therefore find nothing before that
 * point, and form fields come later still, with the last body byte. The parsing helpers report
 * failure as false through Fail, and their callers then move the state to Done.
 */
#include "webui/Request.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cctype>

#include "base/Logger.h"
#include "base/Text.h"

namespace {

const boost::regex& RequestLinePattern() {
  // The greedy middle group runs to the last " HTTP/1.", so a target may contain spaces: "GET /a b
  // HTTP/1.1" gives "/a b". Other methods and versions such as "HTTP/2.0" don't match.
  static const boost::regex pattern("(GET|POST|PUT|HEAD) (.*) HTTP/(1\\.\\d+)");
  return pattern;
}

const boost::regex& HeaderLinePattern() {
  // The name ends at the first colon, so "Host: a:80" splits into "Host" and "a:80".
  static const boost::regex pattern("([^:]+):\\s*(.*)");
  return pattern;
}

// Media types ignore letter case.
const boost::regex& FormContentPattern() {
  static const boost::regex pattern("^application/x-www-form-urlencoded", boost::regex::perl | boost::regex::icase);
  return pattern;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Control characters other than the tab have no place in a request's head; a
// CR left inside a line would let one line pass for two further on.
bool HasControlCharacter(const std::string& line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

// The characters of an HTTP token (a header name).
bool IsToken(const std::string& text) {
  static const std::string kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSpecials.find(c) != std::string::npos;
  });
}

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Whether a comma-separated header value holds the token, in any letter case.
bool HasToken(const std::string& value, const std::string& token) {
  // Just the value is lowered, so the token must be passed in lower case. "Upgrade, Keep-Alive"
  // holds "keep-alive", while "keep-alive-x" does not, since whole pieces are compared.
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = value.find(',', start);
    const std::size_t end = comma == std::string::npos ? value.size() : comma;
    if (AsciiLower(TrimBlanks(std::string_view(value).substr(start, end - start))) == token) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

enum class LengthParse { kNumber, kNotANumber, kTooLong };

// Digits only; anything above the limit (however many digits) is too long.
LengthParse ParseContentLength(const std::string& text, std::uint32_t& value) {
  value = 0;
  if (text.empty()) return LengthParse::kNotANumber;
  std::uint64_t total = 0;
  bool tooLong = false;
  for (char c : text) {
    if (c < '0' || c > '9') return LengthParse::kNotANumber;
    // Adding stops once the limit is passed, so a long run of digits can't overflow total. The
    // loop still checks the remaining characters: "1048577" is too long, but "1048577x" is not a
    // number.
    if (!tooLong) {
      total = total * 10 + static_cast<std::uint64_t>(c - '0');
      tooLong = total > Request::kMaxBodyBytes;
    }
  }
  if (tooLong) return LengthParse::kTooLong;
  value = static_cast<std::uint32_t>(total);
  return LengthParse::kNumber;
}

// What a refused request line may show in the log: never its query (it may
// carry the session id or a password), and no control character that would
// forge a log line of its own.
std::string LoggableRequestLine(const std::string& line) {
  // "GET /a?id=1 HTTP/1.1" is shown as "GET /a ...". Replacing characters keeps the length, so the
  // size comparison below tells whether something was cut.
  std::string shown = line.substr(0, line.find('?'));
  for (char& c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return shown.size() < line.size() ? shown + " ..." : shown;
}

// A refused header line shows its name only, and only when it is one.
std::string LoggableHeader(const std::string& line) {
  const std::size_t colon = line.find(':');
  const std::string name = colon == std::string::npos ? std::string() : line.substr(0, colon);
  return IsToken(name) ? name : "(no header name)";
}

// UrlDecode keeps what it decoded before a malformed escape; so does the path.
std::string DecodePartially(const std::string& text) {
  std::string out;
  UrlDecode(text, out);
  return out;
}

}  // namespace

ConsumeResult Request::Consume(std::string_view text) {
  switch (m_parseState) {
    case ParseState::RequestLine:
      return ConsumeRequestLine(std::string(text));
    case ParseState::Headers:
      return ConsumeHeaderLine(std::string(text));
    case ParseState::Body:
      return ConsumeBody(text);
    case ParseState::Done:
      break;
  }
  // A refused request is in the Done state too, so feeding it more text lands here and replaces
  // its error status with 0, which means closing without an answer.
  Log("WebServer: Unexpected parser state or data after done parsing");
  m_errorStatus = 0;
  return ConsumeResult::Invalid;
}

ConsumeResult Request::Refuse(int status, const std::string& reason) {
  Fail(status, reason);
  m_parseState = ParseState::Done;
  return ConsumeResult::Invalid;
}

ConsumeResult Request::ConsumeRequestLine(std::string line) {
  TrimLineEnd(line);
  // An empty line before the request line is left over from an earlier message.
  if (line.empty()) return ConsumeResult::NeedMore;
  // With position 0, rfind is a plain prefix test. It comes before ParseRequestLine, which would
  // reject this line with a 400 instead of the silent close that status 0 asks for.
  if (line.rfind(kLegacyShutdownLine, 0) == 0) {
    // Nothing on this platform sends it (the installer asks over the control
    // socket), and any local program could: it closes nothing.
    return Refuse(0, "WebServer: Dropped the old uninstaller's shutdown line; the client stays open");
  }
  if (!ParseRequestLine(line)) return Refuse(400, "WebServer: Invalid request: " + LoggableRequestLine(line));
  m_parseState = ParseState::Headers;
  return ConsumeResult::NeedMore;
}

ConsumeResult Request::ConsumeHeaderLine(std::string line) {
  TrimLineEnd(line);
  if (!ParseHeaderLine(line)) {
    m_parseState = ParseState::Done;
    return ConsumeResult::Invalid;
  }
  if (!m_headersDone) return ConsumeResult::NeedMore;
  if (!FinishHeaders()) {
    m_parseState = ParseState::Done;
    return ConsumeResult::Invalid;
  }
  // Zero stands both for a missing Content-Length and for a stated "0"; either way the request is
  // complete at the blank line.
  if (m_contentLength == 0) {
    m_parseState = ParseState::Done;
    return ConsumeResult::Complete;
  }
  m_parseState = ParseState::Body;
  return ConsumeResult::NeedBody;
}

ConsumeResult Request::ConsumeBody(std::string_view bytes) {
  // Bytes beyond the declared length are kept in m_body, and only the form parsing below cuts them
  // off. MissingBodyBytes tells a caller how many still belong to this request.
  m_body.append(bytes);
  if (m_body.size() < m_contentLength) return ConsumeResult::NeedBody;
  if (m_method == "POST" && boost::regex_search(Header("content-type"), FormContentPattern())) {
    ParseParams(m_body.substr(0, m_contentLength), m_postParams, true, "&");
  }
  m_parseState = ParseState::Done;
  return ConsumeResult::Complete;
}

bool Request::ParseRequestLine(const std::string& line) {
  boost::smatch match;
  // HasControlCharacter lets tabs pass because header lines may hold them; the request line may
  // not, hence the extra test.
  if (HasControlCharacter(line) || line.find('\t') != std::string::npos ||
      !boost::regex_match(line, match, RequestLinePattern())) {
    return false;
  }
  m_method = match[1];
  m_target = match[2];
  m_uri = m_target;
  m_httpVersion = match[3];
  return true;
}

bool Request::ParseHeaderLine(const std::string& line) {
  if (line.empty()) {
    m_headersDone = true;
    return true;
  }
  // The count is checked before the line is stored, and exactly kMaxHeaderBytes still passes.
  // Folded lines count with their leading blanks.
  if (m_headerBytes + line.size() > kMaxHeaderBytes) return Fail(431, "WebServer: Too many bytes of headers");
  m_headerBytes += static_cast<std::uint32_t>(line.size());
  if (HasControlCharacter(line)) return Fail(400, "WebServer: Invalid header: " + LoggableHeader(line));
  if (IsBlank(line.front())) {
    if (m_headerList.empty()) {
      return Fail(400, "WebServer: Headers can't start with whitespace unless continuing a previous header");
    }
    // A folded line continues the value after one blank, as if it had been written on one line.
    std::string& value = m_headerList.back().second;
    const std::string more = TrimBlanks(line);
    // "X-A: one" followed by "  two" becomes "one two". A continuation of blanks alone adds
    // nothing, and an empty value takes the text without a leading space.
    if (!more.empty()) value += value.empty() ? more : " " + more;
    return true;
  }
  boost::smatch match;
  // The pattern accepts any name without a colon, so IsToken does the strict part: "Host : x"
  // fails because of the blank before the colon.
  if (!boost::regex_match(line, match, HeaderLinePattern()) || !IsToken(match[1])) {
    return Fail(400, "WebServer: Invalid header: " + LoggableHeader(line));
  }
  m_headerList.emplace_back(match[1], TrimBlanks(std::string(match[2])));
  return true;
}

bool Request::FinishHeaders() {
  // The map is built only now because a folded line could still have extended the last value. A
  // repeated name keeps its last value, except that Content-Length and Host must repeat exactly;
  // the comparison is textual, so "5" and "05" conflict.
  for (const auto& [name, value] : m_headerList) {
    const std::string key = AsciiLower(name);
    const auto known = m_headers.find(key);
    if (known != m_headers.end() && known->second != value && (key == "content-length" || key == "host")) {
      return Fail(400, "WebServer: Conflicting " + name + " headers");
    }
    m_headers[key] = value;
  }
  // Tested before Content-Length, so a request carrying both gets the 501.
  if (HasHeader("transfer-encoding")) {
    return Fail(501, "WebServer: Transfer-Encoding is not supported: " + Header("transfer-encoding"));
  }
  if (HasHeader("content-length")) {
    m_hasContentLength = true;
    const std::string value = Header("content-length");
    switch (ParseContentLength(value, m_contentLength)) {
      case LengthParse::kNotANumber:
        return Fail(400, "WebServer: Invalid Content-Length: " + value);
      case LengthParse::kTooLong:
        return Fail(413, "WebServer: Request body length too long: " + value);
      case LengthParse::kNumber:
        break;
    }
  }
  m_rawUri = m_uri;
  // The split comes before decoding, so an encoded question mark stays in the path: "/a%3Fb?c=1"
  // gives the path "/a?b" and the query "c=1".
  const std::size_t question = m_rawUri.find('?');
  if (question != std::string::npos) {
    m_path = DecodePartially(m_rawUri.substr(0, question));
    m_query = m_rawUri.substr(question + 1);
    ParseParams(m_query, m_getParams, true, "&");
    m_uri = DecodePartially(m_rawUri);
  } else {
    m_uri = DecodePartially(m_rawUri);
    m_path = m_uri;
  }
  if (HasHeader("cookie")) ParseParams(Header("cookie"), m_cookies, false, ";");
  return true;
}

// The constant false lets a parsing step record the refusal and return in one statement.
bool Request::Fail(int status, const std::string& reason) {
  m_refusal = reason;
  m_errorStatus = status;
  return false;
}

void Request::ParseParams(const std::string& text, StringMap& map, bool decode, std::string_view separators) {
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further separator, min turns npos into the text's end; start then becomes size + 1
    // and the loop stops.
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    std::string_view piece(text.data() + start, end - start);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    const std::size_t equals = piece.find('=');
    // Pieces such as "flag" or "=x" are skipped, while "a=" sets an empty value and "a=b=c" gives
    // "a" the value "b=c".
    if (equals != std::string_view::npos && equals > 0) {
      std::string name(piece.substr(0, equals));
      std::string value(piece.substr(equals + 1));
      // Decoding follows the splitting, so an escaped separator stays inside its value: "a=1%262"
      // yields "1&2".
      if (decode) {
        name = UrlDecodeString(name);
        value = UrlDecodeString(value);
      }
      map[std::move(name)] = std::move(value);
    }
    start = end + 1;
  }
}

// ConsumeBody fills m_postParams for POST alone, so HEAD and PUT see an empty map here; their
// query parameters are in GetParams().
const Request::StringMap& Request::Params() const { return m_method == "GET" ? m_getParams : m_postParams; }

std::string Request::GetParam(const std::string& name) const {
  const auto found = Params().find(name);
  return found == Params().end() ? std::string() : found->second;
}

bool Request::HasParam(const std::string& name) const { return Params().count(name) != 0; }

std::string Request::Header(const std::string& name) const {
  const auto found = m_headers.find(AsciiLower(name));
  return found == m_headers.end() ? std::string() : found->second;
}

bool Request::HasHeader(const std::string& name) const { return m_headers.count(AsciiLower(name)) != 0; }

std::string Request::Cookie(const std::string& name) const {
  const auto found = m_cookies.find(name);
  return found == m_cookies.end() ? std::string() : found->second;
}

std::uint32_t Request::MissingBodyBytes() const {
  // The size test also keeps the unsigned subtraction below from wrapping.
  if (m_parseState != ParseState::Body || m_body.size() >= m_contentLength) return 0;
  return m_contentLength - static_cast<std::uint32_t>(m_body.size());
}

bool Request::WantsKeepAlive() const {
  const std::string connection = Header("connection");
  // A 1.0 request has to ask for keep-alive; any other version stays open unless "close" is among
  // the tokens, even next to "keep-alive".
  if (m_httpVersion == "1.0") return HasToken(connection, "keep-alive");
  return !HasToken(connection, "close");
}
