#pragma once
// The bytes of one control request: the code as a 32-bit little-endian
// number, then exactly `code` bytes of payload, as a copy-data request
// carries its data size; the answer is a 64-bit little-endian number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ControlChannel.h"

namespace platform {

// Requests the client handles. The folder requests carry a zero-terminated
// path at the start of a block of `code` bytes.
enum ControlCode : std::uint32_t {
  kControlWebPort = 1,            // answer: the running client's web port, 0 while it has none
  kControlQuit = 666,             // quit without asking
  kControlShareUtf16 = 998,       // share a folder, UTF-16 (little-endian) path
  kControlShareAnsi = 999,        // share a folder, Windows-1252 path
  kControlDownloadFolder = 4096,  // make a folder the download folder, UTF-8 path
};

// Largest payload a server reads; a longer frame is refused unread.
constexpr std::uint32_t kMaxControlPayload = 64 * 1024;

// A request whose payload is `text` followed by zero bytes up to `code`
// bytes; nothing when the text and its terminator do not fit.
std::optional<ControlRequest> MakeControlRequest(std::uint32_t code, std::string_view text);
// The text up to the first zero byte of a payload (all of it when there is none).
std::string PayloadText(const std::string& payload);
// The text up to the first zero 16-bit unit of a UTF-16 little-endian payload.
std::u16string PayloadText16(const std::string& payload);
// UTF-16 text as little-endian bytes, as the 998 request carries it.
std::string Utf16LeBytes(std::u16string_view text);

std::string EncodeControlHeader(std::uint32_t code);
std::uint32_t DecodeControlHeader(const unsigned char* bytes);
std::string EncodeControlAnswer(std::int64_t answer);
std::int64_t DecodeControlAnswer(const unsigned char* bytes);

// The socket of a main-window class in a folder; "" when the name cannot be
// a file name there or the path is too long for a Unix socket.
std::string ControlSocketPath(const std::string& folder, const std::string& windowClass);

}  // namespace platform
