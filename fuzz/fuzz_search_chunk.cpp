// A chunk of a friend's search answer, as unpacked from "search_result":
// reading it must end on any bytes, and every file taken must be one a
// friend's tree could hold, with a size within bounds and a hex hash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/NameRules.h"
#include "protocol/SearchChunks.h"
#include "shares/ListedNumbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<SearchResultRow> hits;
  SearchChunkRefusals refused;
  if (!DecodeSearchChunk(bytes, hits, refused) && !hits.empty()) std::abort();
  for (const SearchResultRow& hit : hits) {
    std::string reason;
    if (!platform::SplitFriendFileName(hit.filepath, &reason)) std::abort();
    if (hit.filesize != listed::BoundSize(hit.filesize)) std::abort();
    if (hit.hash.size() > kMaxSearchHashDigits ||
        hit.hash.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      std::abort();
    }
  }
  // What was taken is answered again the same way.
  std::size_t leftOut = 0;
  std::vector<SearchResultRow> again;
  for (const std::string& chunk : EncodeSearchChunks(hits, hits.size() + 1, leftOut)) {
    if (!DecodeSearchChunk(chunk, again, refused)) std::abort();
  }
  if (again != hits || leftOut != 0) std::abort();
  return 0;
}
