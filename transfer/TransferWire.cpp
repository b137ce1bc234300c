/*
 * Turns requests, replies, offsets and connection openings into bytes, and reads integers back out
 * of bytes. Every multi-byte integer passes through one pair of templates, which fixes the byte
 * order whatever the machine's own. The functions keep no state: the Append ones add to the
 * caller's string, so several frames can be gathered in one buffer.
 */
#include "transfer/TransferWire.h"

namespace transferwire {

namespace {

// Works on unsigned types so that shifting a negative number's bits is well defined. The int32 239
// becomes EF 00 00 00, and -1 becomes FF FF FF FF.
template <class Unsigned>
void AppendLittleEndian(std::string& out, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
  }
}

template <class Unsigned>
Unsigned ReadLittleEndian(const unsigned char* bytes) {
  Unsigned value = 0;
  // The byte is widened before the shift; left as an int, it could not be shifted by the 32 to 56
  // bits an int64 needs.
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) value |= static_cast<Unsigned>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

void AppendInt32(std::string& out, std::int32_t value) { AppendLittleEndian(out, static_cast<std::uint32_t>(value)); }

void AppendInt64(std::string& out, std::int64_t value) { AppendLittleEndian(out, static_cast<std::uint64_t>(value)); }

std::int32_t ReadInt32(const unsigned char* bytes) {
  return static_cast<std::int32_t>(ReadLittleEndian<std::uint32_t>(bytes));
}

std::int64_t ReadInt64(const unsigned char* bytes) {
  return static_cast<std::int64_t>(ReadLittleEndian<std::uint64_t>(bytes));
}

bool AppendFileRequest(std::string& out, const FileRequest& request) {
  // All checks come before the first append, which is what leaves out unchanged on a refusal.
  if (!IsValidUserId(request.userId) || !IsValidName(request.name) || request.size < 0) return false;
  AppendInt32(out, kRequestFile);
  AppendInt32(out, static_cast<std::int32_t>(request.userId.size()));
  out += request.userId;
  AppendInt32(out, static_cast<std::int32_t>(request.name.size()));
  out += request.name;
  AppendInt64(out, request.size);
  return true;
}

std::string EncodeInt32(std::int32_t value) {
  std::string out;
  AppendInt32(out, value);
  return out;
}

std::string EncodeOffset(std::int64_t offset) {
  std::string out;
  AppendInt64(out, offset);
  return out;
}

bool AppendLowConnect(std::string& out, std::string_view ownId) {
  if (!IsValidUserId(ownId)) return false;
  out.push_back(static_cast<char>(Opening::LowConnect));
  AppendInt32(out, static_cast<std::int32_t>(ownId.size()));
  out += ownId;
  return true;
}

bool AppendRelayPrefix(std::string& out, RelaySide side, std::string_view ownId, std::string_view peerId) {
  if (!IsValidUserId(ownId) || !IsValidUserId(peerId)) return false;
  out.push_back(static_cast<char>(side));
  // The bound of 255 lets the length fit this one byte.
  out.push_back(static_cast<char>(ownId.size()));
  out += ownId;
  out.push_back(static_cast<char>(peerId.size()));
  out += peerId;
  return true;
}

std::int32_t ReplyForPeerVersion(std::int32_t code, std::string_view peerVersion) {
  const bool detailedRefusal = code == kNoPermission || code == kSizeDiffers || code == kHashing;
  // For example, -3 becomes -1 for "0.84" but stays -3 for "0.85", "0.9" and "".
  if (detailedRefusal && !peerVersion.empty() && peerVersion < std::string_view("0.85")) return kRefused;
  return code;
}

std::optional<std::uint16_t> RelayPort(std::int64_t given) {
  if (given == 0) return kDefaultRelayPort;
  if (given < 1 || given > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(given);
}

}  // namespace transferwire
