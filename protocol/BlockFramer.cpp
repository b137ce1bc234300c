/*
 * Append adds bytes at the back while m_nOffset walks over the blocks Next has handed out, so
 * taking a block moves none of the bytes behind it.
 */
#include "protocol/BlockFramer.h"

#include "protocol/WireCodec.h"

void BlockFramer::Append(const char* data, std::size_t length) {
  // Drop consumed bytes before growing, so the buffer stays near one block.
  if (m_nOffset > 0 && m_nOffset >= m_buffer.size() / 2) {
    // At least half is consumed here, so the move shifts no more bytes than it drops.
    m_buffer.erase(0, m_nOffset);
    m_nOffset = 0;
  }
  m_buffer.append(data, length);
}

BlockFramer::Result BlockFramer::Next(std::string& block) {
  std::size_t available = Buffered();
  if (available < 4) {
    m_nNeeded = 4 - available;
    return Result::kNeedMore;
  }
  const unsigned char* start = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_nOffset);
  m_nLastPayload = decode_length(start, available);
  // Nothing is consumed, so every later Next ends here too.
  if (m_nLastPayload > m_nMaxPayload) return Result::kTooBig;
  std::uint64_t total = encoded_size(m_nLastPayload);
  if (available < total) {
    m_nNeeded = total - available;
    return Result::kNeedMore;
  }
  block.assign(m_buffer, m_nOffset, static_cast<std::size_t>(total));
  m_nOffset += static_cast<std::size_t>(total);
  if (m_nOffset == m_buffer.size()) {
    m_buffer.clear();
    m_nOffset = 0;
  }
  m_nNeeded = 4;
  return Result::kBlock;
}
