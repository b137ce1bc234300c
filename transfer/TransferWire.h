#pragma once
// The bytes two clients exchange to move files, and their writers.
//
// A connection to a client's direct port opens in the clear with one byte
// (0 the service's connectivity test, answered with 3; 1 LOW_CONNECT, a
// passive connect-back, followed by the connecting client's int32 id length
// and id; 2 a downloader's direct connect). A connection to the service's
// relay opens, inside TLS, with the relay prefix: the side (0x10 downloader,
// 0x20 uploader), then the sender's own id and the other client's id, each
// after a one-byte length. Then, inside TLS, the downloader asks for one
// file after another:
//
//   downloader: int32 239, int32 id length, id, int32 name length, name, int64 size
//   uploader:   int32 code (0 accepted; -1 other, -2 permission, -3 size, -4 hashing)
//   downloader: int64 offset (after an acceptance only)
//   uploader:   the file's bytes from the offset to its end, unframed
//   ... and at the end the downloader's int32 254.
//
// Integers are little-endian two's complement. This header holds the
// constants, the bounds a reader holds a peer to, and the writers; the reader
// is TransferWireReader. Nothing here does I/O, so both can be used, tested
// and fuzzed apart from any socket. The writers refuse what the reader would
// refuse, so this client never sends a frame that it would not take itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace transferwire {

// Commands of the downloading client.
inline constexpr std::int32_t kRequestFile = 239;
inline constexpr std::int32_t kEndSession = 254;

// Reply codes of the uploading client; every code of 0 or more accepts.
inline constexpr std::int32_t kAccepted = 0;
inline constexpr std::int32_t kRefused = -1;
inline constexpr std::int32_t kNoPermission = -2;
inline constexpr std::int32_t kSizeDiffers = -3;
inline constexpr std::int32_t kHashing = -4;

// The first byte on the direct port, and the answer to the connectivity test.
enum class Opening : std::uint8_t { ConnectivityTest = 0, LowConnect = 1, NormalConnect = 2 };
inline constexpr std::uint8_t kConnectionTestOk = 3;

// The first byte of a relay prefix.
enum class RelaySide : std::uint8_t { Downloader = 0x10, Uploader = 0x20 };

// Bounds a peer is held to before anything is allocated. A user id fits the
// relay prefix's one-byte length; a transfer name is a path below a share or
// an album item's name, which never comes near 32 KiB.
inline constexpr std::size_t kMaxUserIdBytes = 255;
inline constexpr std::size_t kMaxNameBytes = 32 * 1024;

// The relay's port when the service names none.
inline constexpr std::uint16_t kDefaultRelayPort = 7011;

// Widths of the fixed fields.
inline constexpr std::size_t kInt32Bytes = 4;
inline constexpr std::size_t kInt64Bytes = 8;

// One request for a file.
struct FileRequest {
  std::string userId;     // the downloading client's own user id
  std::string name;       // the transfer name
  std::int64_t size = 0;  // the size the downloading client expects
};

inline bool IsValidUserId(std::string_view id) { return !id.empty() && id.size() <= kMaxUserIdBytes; }
inline bool IsValidName(std::string_view name) { return !name.empty() && name.size() <= kMaxNameBytes; }

// Little-endian fields.
void AppendInt32(std::string& out, std::int32_t value);
void AppendInt64(std::string& out, std::int64_t value);
std::int32_t ReadInt32(const unsigned char* bytes);
std::int64_t ReadInt64(const unsigned char* bytes);

// The request (239 and its fields) appended to out; false, with out
// unchanged, when the id or name is outside its bounds or the size negative.
bool AppendFileRequest(std::string& out, const FileRequest& request);
// A command (254) or a reply code: one int32.
std::string EncodeInt32(std::int32_t value);
// The resume offset: one int64.
std::string EncodeOffset(std::int64_t offset);
// The plain opening of a passive connect-back: 1, the int32 id length, the
// id. False when the id is outside its bounds.
bool AppendLowConnect(std::string& out, std::string_view ownId);
// The relay prefix. False when either id is outside its bounds.
bool AppendRelayPrefix(std::string& out, RelaySide side, std::string_view ownId, std::string_view peerId);

// The code an uploading client sends to a downloading client whose client
// version is peerVersion: a client before "0.85" (byte-wise; an unknown,
// empty version counts as current) knows only -1 for a refusal, so -2, -3
// and -4 become -1 for it.
std::int32_t ReplyForPeerVersion(std::int32_t code, std::string_view peerVersion);

// The relay port the service named: 0 means 7011; nothing for a value that is
// no port.
std::optional<std::uint16_t> RelayPort(std::int64_t given);

}  // namespace transferwire
