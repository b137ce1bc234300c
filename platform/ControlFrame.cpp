/*
 * Turns control requests and answers into bytes and back, and names the socket they travel over.
 * Integers are taken apart and rebuilt by shifting, so the bytes are the same whatever the host's
 * byte order. Nothing is kept between calls; the decoders take a bare pointer and rely on the
 * caller having filled 4 or 8 bytes.
 */
#include "platform/ControlFrame.h"

#include <sys/un.h>

#include "platform/PathJoin.h"

namespace platform {

std::optional<ControlRequest> MakeControlRequest(std::uint32_t code, std::string_view text) {
  // The code doubles as the payload size: code 666 has room for 665 bytes of text and one zero.
  if (code > kMaxControlPayload || text.size() + 1 > code) return std::nullopt;
  ControlRequest request;
  request.code = code;
  request.payload.assign(text);
  request.payload.resize(code, '\0');
  return request;
}

std::string PayloadText(const std::string& payload) { return payload.substr(0, payload.find('\0')); }

std::u16string PayloadText16(const std::string& payload) {
  std::u16string text;
  // An odd last byte has no partner and is dropped.
  for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(payload[i]) |
                                                (static_cast<unsigned char>(payload[i + 1]) << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string EncodeControlHeader(std::uint32_t code) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return bytes;
}

std::uint32_t DecodeControlHeader(const unsigned char* bytes) {
  std::uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return code;
}

std::string EncodeControlAnswer(std::int64_t answer) {
  const auto value = static_cast<std::uint64_t>(answer);
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::int64_t DecodeControlAnswer(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return static_cast<std::int64_t>(value);
}

std::string ControlSocketPath(const std::string& folder, const std::string& windowClass) {
  std::string path = JoinUnder(folder, windowClass).value_or("");
  // sun_path must hold the terminating zero too, so a path of exactly its size is refused.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "";
  return path;
}

}  // namespace platform
