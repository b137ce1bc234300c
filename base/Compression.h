#pragma once
// The zlib helpers shared by the message builders and the controller: one
// place that packs the bulky message fields and unpacks what peers send.
#include <cstddef>
#include <string>

// Default ceiling for one decompressed chunk. A peer's chunk travels in a
// block of at most 512 KiB, so this allows a ratio of 64:1 while keeping a
// small zlib bomb from taking memory without bound.
inline constexpr std::size_t kMaxDecompressedChunk = 32u * 1024u * 1024u;

// The zlib stream (RFC 1950, default level) of the input; "" when compression fails.
std::string CompressString(const std::string& bytes);

// Uncompresses a zlib stream into out in one pass; the output buffer starts
// at 32,768 bytes and doubles as it fills, never beyond maxOutput (plus the
// one byte that tells that the output is too long). Bytes after the end of
// the stream are ignored. False (with one log line "uncompress failed: ...")
// on a damaged or cut stream or one whose output would exceed maxOutput; out
// is then empty.
bool UncompressString(const std::string& compressed, std::string& out,
                      std::size_t maxOutput = kMaxDecompressedChunk);

// The text of a compressed chunk, "" when it cannot be uncompressed.
std::string DecompressChunk(const std::string& compressed,
                            std::size_t maxOutput = kMaxDecompressedChunk);
