#pragma once
// One HTTP request of the local web interface, parsed as it arrives: the
// connection hands it the request line and the header lines one at a time,
// then the body bytes, and acts on what each call returns. When the headers
// are complete the target is split into its decoded path and its query, and
// the query parameters and cookies are read; a form body is read at the end.
//
// A request that cannot be answered safely is refused (Invalid) with the
// status to answer it with: malformed lines, a bare CR, a header name that is
// not a token, more than kMaxHeaderBytes of headers, a Content-Length that is
// not a number, differs from another one or exceeds kMaxBodyBytes, and any
// Transfer-Encoding (no chunked bodies here, so none can hide a second
// request inside a first one).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class ConsumeResult { NeedMore = 0, NeedBody = 1, Complete = 2, Invalid = 3 };
enum class ParseState { RequestLine = 0, Headers = 1, Body = 2, Done = 3 };

class Request {
 public:
  using StringMap = std::map<std::string, std::string>;
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  // Header lines together, their line ends not counted.
  static constexpr std::uint32_t kMaxHeaderBytes = 65536;
  static constexpr std::uint32_t kMaxBodyBytes = 1048576;
  // The first line of the old uninstaller's shutdown request, refused (closed unanswered).
  static constexpr std::string_view kLegacyShutdownLine = "_shutdown_due_uninstall_";

  // One line (with or without its line end) while the head arrives; body
  // bytes after NeedBody.
  ConsumeResult Consume(std::string_view text);
  // Refuses the request from outside the parser (a line too long to keep).
  ConsumeResult Refuse(int status, const std::string& reason);

  // The query's parameters for "GET", the form body's for any other method.
  const StringMap& Params() const;
  // "" when absent.
  std::string GetParam(const std::string& name) const;
  std::string GetParamString(const std::string& name) const { return GetParam(name); }
  bool HasParam(const std::string& name) const;
  // The raw query (after the first "?"), not decoded.
  std::string Query() const { return m_query; }
  // The value of a header (name in any letter case); "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  bool HasCookie(const std::string& name) const { return m_cookies.count(name) != 0; }
  std::string Cookie(const std::string& name) const;

  ParseState State() const { return m_parseState; }
  const std::string& Method() const { return m_method; }
  // The target as it came on the request line, before any decoding.
  const std::string& Target() const { return m_target; }
  // The same, filled when the headers are complete.
  const std::string& RawUri() const { return m_rawUri; }
  // The target; URL-decoded once the headers are complete.
  const std::string& Uri() const { return m_uri; }
  const std::string& Path() const { return m_path; }
  const std::string& HttpVersion() const { return m_httpVersion; }
  // Lower-case names.
  const StringMap& Headers() const { return m_headers; }
  // In arrival order, names as sent.
  const HeaderList& HeaderLines() const { return m_headerList; }
  bool HasContentLength() const { return m_hasContentLength; }
  std::uint32_t ContentLength() const { return m_contentLength; }
  // Body bytes still to come while the state is Body.
  std::uint32_t MissingBodyBytes() const;
  const std::string& Body() const { return m_body; }
  const StringMap& GetParams() const { return m_getParams; }
  const StringMap& PostParams() const { return m_postParams; }
  const StringMap& Cookies() const { return m_cookies; }
  // The status to answer a refused request with; 0 to close without an answer.
  int ErrorStatus() const { return m_errorStatus; }
  // Why it was refused, as a log line would say it ("WebServer: Invalid
  // Content-Length: x"), with nothing secret in it. The parser writes no
  // line itself: any program can send such requests at will, so the
  // connection counts them.
  const std::string& Refusal() const { return m_refusal; }
  // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only with "Connection: keep-alive".
  bool WantsKeepAlive() const;

  // Set by the request handler when it opened a page session for this
  // request: the reply then carries the new token as the session cookie.
  const std::string& NewPageToken() const { return m_newPageToken; }
  void SetNewPageToken(std::string token) { m_newPageToken = std::move(token); }
  // Where a relayed reply fetched from, for the request's time line.
  const std::string& UpstreamNote() const { return m_upstreamNote; }
  void SetUpstreamNote(std::string note) { m_upstreamNote = std::move(note); }

  // Splits text at any of the separator characters; each piece, trimmed of
  // white space, that holds a name before its first "=" sets map[name]
  // (decoded when asked); a later piece replaces an earlier one.
  static void ParseParams(const std::string& text, StringMap& map, bool decode, std::string_view separators);

 private:
  ConsumeResult ConsumeRequestLine(std::string line);
  ConsumeResult ConsumeHeaderLine(std::string line);
  ConsumeResult ConsumeBody(std::string_view bytes);
  bool ParseRequestLine(const std::string& line);
  bool ParseHeaderLine(const std::string& line);
  bool FinishHeaders();
  bool Fail(int status, const std::string& reason);

  StringMap m_headers;
  ParseState m_parseState = ParseState::RequestLine;
  std::string m_method;
  std::string m_target;
  std::string m_rawUri;
  std::string m_uri;
  std::string m_httpVersion;
  HeaderList m_headerList;
  bool m_headersDone = false;
  bool m_hasContentLength = false;
  std::uint32_t m_contentLength = 0;
  std::uint32_t m_headerBytes = 0;
  std::string m_body;
  std::string m_path;
  std::string m_query;
  StringMap m_getParams;
  StringMap m_postParams;
  StringMap m_cookies;
  std::string m_newPageToken;
  std::string m_upstreamNote;
  int m_errorStatus = 0;
  std::string m_refusal;
};
