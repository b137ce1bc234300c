#pragma once
// Reads one HTTP/1.x reply as it arrives from outside: the status line and
// the headers that matter here (bounded in size), then the body by its
// Content-Length or its chunked coding, never past a cap. A reply with
// neither is refused: where its body ends cannot be told. No I/O of its
// own: bytes come from a source, the body goes to a sink.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct HttpReplyHead {
  int status = 0;
  std::optional<std::int64_t> contentLength;
  bool chunked = false;
  std::string location;
};

class HttpReplyReader {
 public:
  // Appends more bytes to the buffer; false (with why) when none can come.
  using Source = std::function<bool(std::string& buffer, std::string& why)>;
  // Takes a piece of the body; false (with why) to stop.
  using Sink = std::function<bool(const char* data, std::size_t size, std::string& why)>;

  static constexpr std::size_t kMaxHeader = 16 * 1024;
  static constexpr std::size_t kMaxChunkLine = 1024;

  explicit HttpReplyReader(Source source) : m_source(std::move(source)) {}

  bool ReadHead(HttpReplyHead& head, std::string& why);
  bool ReadBody(const HttpReplyHead& head, std::int64_t cap, const Sink& sink, std::string& why);

 private:
  bool Fill(std::string& why) { return m_source(m_buffer, why); }
  bool Line(std::string& line, std::size_t limit, std::string& why);
  bool Copy(std::int64_t n, const Sink& sink, std::string& why);
  bool ReadChunked(std::int64_t cap, const Sink& sink, std::string& why);

  Source m_source;
  std::string m_buffer;
};
