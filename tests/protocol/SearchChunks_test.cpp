// The chunks of an answer to a friend's search: cut by the running sum,
// read back as they were written, and read as outside input: only files a
// friend's tree could hold, with a number for a size and hex for a hash.
#include "protocol/SearchChunks.h"

#include <gtest/gtest.h>

#include "protocol/Message.h"
#include "protocol/WireList.h"
#include "protocol/WireMap.h"
#include "protocol/WireString.h"
#include "shares/ListedNumbers.h"

namespace {

SearchResultRow Row(const std::string& path, std::int64_t size = 1, const std::string& hash = "0a1b") {
  return SearchResultRow{path, size, hash};
}

std::vector<SearchResultRow> Decoded(const std::string& chunk) {
  std::vector<SearchResultRow> hits;
  SearchChunkRefusals refused;
  EXPECT_TRUE(DecodeSearchChunk(chunk, hits, refused));
  return hits;
}

// A hit's share of the running sum.
std::size_t Weight(const SearchResultRow& row) {
  return row.filepath.size() + std::to_string(row.filesize).size() + row.hash.size() + kSearchHitOverhead;
}

TEST(SearchChunks, HitsAreCutByTheRunningSumAndReadBackWhole) {
  std::size_t leftOut = 99;
  // No hits: one empty chunk, so the friend hears that there are none.
  auto chunks = EncodeSearchChunks({}, 64, leftOut);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(Decoded(chunks[0]).empty());
  EXPECT_EQ(leftOut, 0u);

  // Hits of 1,000 bytes of weight: the 33rd passes 32,255 and closes the first chunk.
  std::vector<SearchResultRow> hits;
  const std::string folders = "share\\" + std::string(200, 'a') + "\\" + std::string(200, 'b') + "\\" +
                              std::string(200, 'c') + "\\" + std::string(200, 'd') + "\\";
  for (int i = 0; i < 40; ++i) {
    const std::string path = folders + "file " + std::to_string(100 + i);
    hits.push_back(Row(path + std::string(1000 - kSearchHitOverhead - 1 - 4 - path.size(), 'x'), 7));
  }
  ASSERT_EQ(Weight(hits[0]), 1000u);
  chunks = EncodeSearchChunks(hits, 64, leftOut);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(Decoded(chunks[0]), std::vector<SearchResultRow>(hits.begin(), hits.begin() + 33));
  EXPECT_EQ(Decoded(chunks[1]), std::vector<SearchResultRow>(hits.begin() + 33, hits.end()));

  // The last hit closed a chunk: an empty one follows.
  hits.resize(33);
  chunks = EncodeSearchChunks(hits, 64, leftOut);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(Decoded(chunks[1]).empty());

  // The sharer's cap on chunks leaves the rest out and says how many.
  hits.resize(100, hits[0]);
  chunks = EncodeSearchChunks(hits, 2, leftOut);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(Decoded(chunks[1]).size(), 33u);
  EXPECT_EQ(leftOut, 100u - 66u);
}

TEST(SearchChunks, OnlyFilesAFriendsTreeCouldHoldAreTaken) {
  auto hit = [](const std::string& path, const std::map<std::string, std::string>& fields) {
    Message message(path);
    for (const auto& [name, value] : fields) message.SetString(name, WireString(value));
    return std::make_shared<WireMap>(message);
  };
  const std::map<std::string, std::string> good = {{"size", "12"}, {"hash", "00ffAA"}};
  struct Case {
    const char* name;
    WireValuePtr item;
    bool taken;
  };
  const Case cases[] = {
      {"a file of a share", hit("share\\a <b> ]]> & c.txt", good), true},
      {"a file in a folder", hit("share\\folder\\x", good), true},
      {"no hash", hit("share\\x", {{"size", "12"}, {"hash", ""}}), true},
      {"a share alone", hit("share", good), false},
      {"a parent folder", hit("share\\..\\x", good), false},
      {"an empty component", hit("share\\\\x", good), false},
      {"a slash", hit("share\\a/b", good), false},
      {"a drive", hit("share\\c:", good), false},
      {"a control character", hit("share\\a\nb", good), false},
      {"a size that is no number", hit("share\\x", {{"size", "12 "}, {"hash", "00"}}), false},
      {"a negative size", hit("share\\x", {{"size", "-1"}, {"hash", "00"}}), false},
      {"no size", hit("share\\x", {{"hash", "00"}}), false},
      {"no hash field", hit("share\\x", {{"size", "1"}}), false},
      {"a hash that is not hex", hit("share\\x", {{"size", "1"}, {"hash", "<script>"}}), false},
      {"a hash that is too long", hit("share\\x", {{"size", "1"}, {"hash", std::string(65, 'a')}}), false},
      {"a string for a map", std::make_shared<WireString>("share\\x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireList list;
    list.Append(c.item);
    std::vector<SearchResultRow> hits;
    SearchChunkRefusals refused;
    ASSERT_TRUE(DecodeSearchChunk(list.Serialize(), hits, refused));
    EXPECT_EQ(hits.size(), c.taken ? 1u : 0u);
    EXPECT_EQ(refused.count, c.taken ? 0u : 1u);
    EXPECT_EQ(refused.firstReason.empty(), c.taken);
  }
  // A size past the bounds is held at them.
  WireList list;
  list.Append(hit("share\\huge", {{"size", "18446744073709551615"}, {"hash", ""}}));
  EXPECT_EQ(Decoded(list.Serialize()).at(0).filesize, listed::kMaxSize);
}

TEST(SearchChunks, BytesThatAreNoListAreRefusedWhole) {
  WireList list;
  list.Append(std::make_shared<WireString>("share\\x"));
  const std::string whole = list.Serialize();
  for (const std::string& bytes : {std::string(), std::string("\x00\x00\x01", 3), whole.substr(0, whole.size() - 1),
                                   whole + "more"}) {
    std::vector<SearchResultRow> hits;
    SearchChunkRefusals refused;
    EXPECT_FALSE(DecodeSearchChunk(bytes, hits, refused));
    EXPECT_TRUE(hits.empty());
  }
}

}  // namespace
