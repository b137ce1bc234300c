#include "base/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/Logger.h"

std::string CompressString(const std::string& bytes) {
  // compressBound, not input + 128: a large incompressible input would not
  // fit the smaller buffer and its field would go out empty.
  uLongf outLength = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(outLength, '\0');
  int rc = compress(reinterpret_cast<Bytef*>(out.data()), &outLength,
                    reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
  if (rc != Z_OK) return std::string();
  out.resize(outLength);
  return out;
}

namespace {

constexpr std::size_t kFirstOutputBuffer = 32768;

// zlib counts in uInt; a larger buffer is handed over in pieces.
uInt Piece(std::size_t bytes) { return static_cast<uInt>(std::min<std::size_t>(bytes, UINT_MAX)); }

// Frees the stream on every way out.
class InflateStream {
 public:
  InflateStream() : m_ok(inflateInit(&m_stream) == Z_OK) {}
  ~InflateStream() {
    if (m_ok) inflateEnd(&m_stream);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool Ok() const { return m_ok; }
  z_stream& Get() { return m_stream; }

 private:
  z_stream m_stream{};
  bool m_ok;
};

}  // namespace

bool UncompressString(const std::string& compressed, std::string& out, std::size_t maxOutput) {
  out.clear();
  InflateStream inflater;
  if (!inflater.Ok()) {
    Log("uncompress failed: zlib could not start");
    return false;
  }
  z_stream& stream = inflater.Get();
  // One pass over the input into a buffer that doubles as it fills. It may
  // grow one byte beyond the cap: output that reaches that byte is too much.
  const std::size_t limit = maxOutput == SIZE_MAX ? maxOutput : maxOutput + 1;
  std::string buffer(std::min(kFirstOutputBuffer, limit), '\0');
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int rc = Z_OK;
  for (;;) {
    if (produced == buffer.size()) {
      if (buffer.size() >= limit) break;
      buffer.resize(std::min(buffer.size() * 2, limit));
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));
    stream.avail_in = Piece(compressed.size() - consumed);
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
    stream.avail_out = Piece(buffer.size() - produced);
    const uInt inBefore = stream.avail_in;
    const uInt outBefore = stream.avail_out;
    rc = inflate(&stream, Z_NO_FLUSH);
    consumed += inBefore - stream.avail_in;
    produced += outBefore - stream.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with room left means the input ran out inside the stream.
    const bool progressing = rc == Z_OK || (rc == Z_BUF_ERROR && stream.avail_out == 0);
    if (!progressing) break;
  }
  if (produced > maxOutput) {
    Log("uncompress failed: output would exceed " + std::to_string(maxOutput) + " bytes");
    return false;
  }
  if (rc != Z_STREAM_END) {
    std::string reason = rc == Z_BUF_ERROR ? "the stream is cut short"
                         : stream.msg     ? stream.msg
                                          : "damaged stream";
    Log("uncompress failed: " + std::to_string(rc) + " (" + reason + ")");
    return false;
  }
  buffer.resize(produced);
  out.swap(buffer);
  return true;
}

std::string DecompressChunk(const std::string& compressed, std::size_t maxOutput) {
  std::string out;
  UncompressString(compressed, out, maxOutput);
  return out;
}
