/*
 * Turns search hits into serialized lists and back. Encoding builds one list at a time and closes
 * it by estimated size; decoding checks each item on its own, so one bad hit costs only itself and
 * the rest of the chunk is still used. Refused items are counted, and the first reason is kept for
 * the caller.
 */
#include "protocol/SearchChunks.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "base/Text.h"
#include "platform/NameRules.h"
#include "protocol/Message.h"
#include "protocol/WireCodec.h"
#include "protocol/WireList.h"
#include "protocol/WireMap.h"
#include "protocol/WireString.h"
#include "shares/ListedNumbers.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text of a string field; false when the field is missing or of another kind.
bool TextField(const Message& hit, const char* name, std::string& out) {
  const WireValue* value = hit.Find(name);
  if (!value || value->TypeId() != WireValue::kString) return false;
  // The kind check above is what makes this cast valid.
  out = static_cast<const WireString*>(value)->Bytes();
  return true;
}

// The hit of one list item; "" when it is taken, else why not.
std::string ReadHit(const WireValue& item, SearchResultRow& row) {
  if (item.TypeId() != WireValue::kMap) return "an item that is not a map";
  const Message& hit = static_cast<const WireMap&>(item).GetMessage();
  std::string reason;
  const auto components = platform::SplitFriendFileName(hit.GetName(), &reason);
  if (!components) return "a path that no tree holds (" + reason + ")";
  for (const std::string& component : *components) {
    if (!platform::IsFriendTreeComponent(component)) return "a path with \":\"";
  }
  std::string size;
  std::uint64_t bytes = 0;
  if (!TextField(hit, "size", size) || !StringToUInt64(size, bytes)) return "no size";
  std::string hash;
  if (!TextField(hit, "hash", hash)) return "no hash";
  // The length is tested before the digits, so an overlong text is turned away without a scan. An
  // empty hash passes both tests.
  if (hash.size() > kMaxSearchHashDigits) return "a hash that is too long";
  for (char c : hash) {
    if (!IsHexDigit(c)) return "a hash that is not hexadecimal";
  }
  // The row is filled only after the last check, so a refused hit leaves it untouched.
  row.filepath = hit.GetName();
  // Limited while still unsigned: 18446744073709551615 cast directly would become -1.
  row.filesize = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, listed::kMaxSize));
  row.hash = std::move(hash);
  return std::string();
}

}  // namespace

std::vector<std::string> EncodeSearchChunks(const std::vector<SearchResultRow>& hits, std::size_t maxChunks,
                                            std::size_t& leftOut) {
  if (maxChunks == 0) maxChunks = 1;
  std::vector<std::string> chunks;
  WireList list;
  std::size_t sum = 0;
  std::size_t taken = 0;
  for (const SearchResultRow& row : hits) {
    if (chunks.size() == maxChunks) break;
    const std::string size = Int64ToStdString(row.filesize);
    Message hit(row.filepath);
    hit.SetString("size", WireString(size));
    hit.SetString("hash", WireString(row.hash));
    list.Append(std::make_shared<WireMap>(std::move(hit)));
    ++taken;
    sum += row.filepath.size() + size.size() + row.hash.size() + kSearchHitOverhead;
    // Tested after the hit is added, so a chunk passes the limit by at most its last hit. Hits
    // with a 100-byte path, 7-digit size and 32-digit hash count 169 each; 190 give 32110, and the
    // 191st brings 32279 and closes the chunk.
    if (sum > kSearchChunkLimit) {
      chunks.push_back(list.Serialize());
      list = WireList();
      sum = 0;
    }
  }
  // The last chunk: what is left, empty when nothing is (a friend always gets one).
  if (chunks.size() < maxChunks) chunks.push_back(list.Serialize());
  // The loop breaks early only right after a chunk was closed and the list reset, so no taken hit
  // is lost and the difference is exactly the hits never serialized.
  leftOut = hits.size() - taken;
  return chunks;
}

bool DecodeSearchChunk(const std::string& bytes, std::vector<SearchResultRow>& hits, SearchChunkRefusals& refused) {
  std::shared_ptr<WireList> list;
  try {
    list = deserialize_list_value(bytes);
  } catch (const std::exception& e) {
    refused.firstReason = std::string("not a list: ") + e.what();
    return false;
  }
  if (!list) return false;
  for (const WireValuePtr& item : list->GetList()) {
    SearchResultRow row;
    const std::string why = item ? ReadHit(*item, row) : "an empty item";
    if (why.empty()) {
      hits.push_back(std::move(row));
    } else if (refused.count++ == 0) {
      refused.firstReason = why;
    }
  }
  return true;
}
