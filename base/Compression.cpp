#include "base/Compression.h"

#include <zlib.h>

#include <algorithm>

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

bool UncompressString(const std::string& compressed, std::string& out, std::size_t maxOutput) {
  out.clear();
  std::size_t bufferSize = std::min<std::size_t>(32768, std::max<std::size_t>(maxOutput, 1));
  std::string buffer;
  for (;;) {
    buffer.assign(bufferSize, '\0');
    uLongf outLength = static_cast<uLongf>(bufferSize);
    int rc = uncompress(reinterpret_cast<Bytef*>(buffer.data()), &outLength,
                        reinterpret_cast<const Bytef*>(compressed.data()),
                        static_cast<uLong>(compressed.size()));
    if (rc == Z_OK) {
      buffer.resize(outLength);
      out.swap(buffer);
      return true;
    }
    // zlib also says Z_BUF_ERROR for a truncated stream; the cap ends that case too.
    if (rc == Z_BUF_ERROR && bufferSize < maxOutput) {
      bufferSize = std::min(bufferSize * 2, maxOutput);
      Log("growing buffer to " + std::to_string(bufferSize) + " and retrying");
      continue;
    }
    if (rc == Z_BUF_ERROR) {
      Log("uncompress failed: " + std::to_string(rc) + " (output would exceed " +
          std::to_string(maxOutput) + " bytes)");
    } else {
      Log("uncompress failed: " + std::to_string(rc));
    }
    return false;
  }
}

std::string DecompressChunk(const std::string& compressed, std::size_t maxOutput) {
  std::string out;
  UncompressString(compressed, out, maxOutput);
  return out;
}
