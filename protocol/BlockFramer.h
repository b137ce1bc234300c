#pragma once
// Cuts a received byte stream into blocks: each block is one encoded message
// value, its 4-byte header followed by the rest of the value. A header that
// announces more than the limit is refused before anything is allocated for it.
#include <cstddef>
#include <cstdint>
#include <string>

class BlockFramer {
 public:
  enum class Result { kNeedMore, kBlock, kTooBig };

  explicit BlockFramer(std::uint64_t maxPayload = 0x80000) : m_nMaxPayload(maxPayload) {}

  void Append(const char* data, std::size_t length);
  // kBlock: the next whole block is in `block` and consumed. kNeedMore:
  // BytesNeeded() more bytes complete the header or the block. kTooBig: the
  // header announced LastPayloadLength() bytes; the stream cannot go on.
  Result Next(std::string& block);

  std::uint64_t BytesNeeded() const { return m_nNeeded; }
  std::uint64_t LastPayloadLength() const { return m_nLastPayload; }
  std::size_t Buffered() const { return m_buffer.size() - m_nOffset; }

 private:
  std::uint64_t m_nMaxPayload;
  std::string m_buffer;
  std::size_t m_nOffset = 0;  // consumed bytes at the front of m_buffer
  std::uint64_t m_nNeeded = 4;
  std::uint64_t m_nLastPayload = 0;
};
