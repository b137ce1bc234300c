#pragma once
// The binary encoding of Wire values. Every value starts with a 4-byte
// big-endian header word giving the payload length n. Up to 127 bytes the
// first three payload bytes travel inside the header (reversed); from 128 on
// the header holds n >> 7 and 0x80 | (n & 0x7F) and all n bytes follow.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/WireValue.h"

class WireMap;
class WireList;
class Message;

namespace wire {
// Longest payload a header can describe (24 bits of n >> 7 and 7 low bits).
inline constexpr std::uint64_t kMaxPayload = 0x7FFFFFFFu;
// Nesting of maps and lists that decoding accepts; real messages use a few levels.
inline constexpr int kMaxNestingDepth = 64;
}  // namespace wire

// The header word for a payload of n bytes whose first bytes are payload
// (only read when n <= 127), written as 4 big-endian bytes into header.
void encode_length(std::uint64_t n, const char* payload, unsigned char header[4]);
// Bytes on the wire for a payload of n bytes: max(n + 1, 4) up to 127, else n + 4.
std::uint64_t encoded_size(std::uint64_t n);
// The payload length from the first 4 bytes; deserialization_exception when
// fewer than 4 are available.
std::uint64_t decode_length(const unsigned char* data, std::uint64_t available);

// Header plus payload for raw bytes (strings, and map or list payloads).
std::string encode_bytes(const char* data, std::size_t n);
void append_encoded_bytes(std::string& out, const char* data, std::size_t n);
// The generic encoder of strings and longs, from Size and Data.
std::string serialize_value(const WireValue& value);

// A reading position in encoded data.
struct WireCursor {
  const unsigned char* data;
  std::uint64_t left;
};

// Parse payloads. depth counts the enclosing maps and lists.
Message deserialize_map(WireCursor& cursor, int depth = 1);
std::shared_ptr<WireList> deserialize_list(WireCursor& cursor, int depth = 1);

// A block (one map value without a type byte) to a WireMap; the block's
// length must be exactly what its header says.
std::shared_ptr<WireMap> deserialize_message(const std::string& block);
std::shared_ptr<WireMap> deserialize_message(const char* data, std::size_t length);
// One encoded list value, as a peer sends it inside a compressed field.
std::shared_ptr<WireList> deserialize_list_value(const std::string& encoded);
