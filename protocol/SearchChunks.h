#pragma once
// The chunks of an answer to a friend's search, as they travel inside
// "search_result" (compressed by the message builder): each chunk is one
// Wire list value (no type byte) of maps, one map per file found, whose name
// is the file's path within the sharer's shares ("share\folder\file") and
// whose fields are "size" (decimal text) and "hash" (the checksum text).
//
// The sharer cuts the hits into chunks by a running sum (each hit adds its
// path, size text and hash plus kSearchHitOverhead; a chunk closes once the
// sum passes kSearchChunkLimit) and always sends at least one chunk, an
// empty one for no hits. The asker reads a chunk as outside input: a hit is
// taken only when its path could be a path of the friend's tree, its size a
// decimal number (held within the listing bounds) and its hash empty or hex.
#include <cstddef>
#include <string>
#include <vector>

#include "shares/SearchResultRow.h"

inline constexpr std::size_t kSearchChunkLimit = 32255;
inline constexpr std::size_t kSearchHitOverhead = 30;
// Longest checksum text taken from a friend (an MD5 has 32 digits).
inline constexpr std::size_t kMaxSearchHashDigits = 64;

// The hits as chunks, in order; at most maxChunks of them. The hits that
// would need more chunks are left out and counted in leftOut.
std::vector<std::string> EncodeSearchChunks(const std::vector<SearchResultRow>& hits, std::size_t maxChunks,
                                            std::size_t& leftOut);

// What a chunk held that was not taken.
struct SearchChunkRefusals {
  std::size_t count = 0;
  std::string firstReason;  // for the log
};

// Appends the chunk's usable hits; false (nothing appended) when the bytes
// are not one Wire list value. Never throws on any input.
bool DecodeSearchChunk(const std::string& bytes, std::vector<SearchResultRow>& hits, SearchChunkRefusals& refused);
