// The pieces of friends' answers, in whatever order and with whatever
// numbers a friend sends or asks for them. The first byte picks a side:
//
// Receiving (album contents and search answers): the protocol's tracker of
// awaited pieces in front of the album requests and the friend search, as
// the client runs them. An album's cache file is complete only with the
// first piece (the count) and then pieces 1 to count-1 in order, and holds
// exactly their text; a search asks for each next piece once, in order,
// below the announced count and the piece cap, and keeps within its caps.
// Pieces may also reach the album requests past the tracker: they keep
// their own order.
//
// Answering (ResultChunkStore): each piece asked for is the one sent; a
// piece not sent yet is never refused; the last of an answer is said once;
// what one friend has sent again stays within the repeat limit; answers
// idle past the expiry go, the others stay. Pieces are cut between lines
// only and hold every line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Compression.h"
#include "client/AlbumRequests.h"
#include "client/FriendSearch.h"
#include "client/ResultChunkStore.h"
#include "fuzz/FuzzWorkFolder.h"
#include "protocol/ChunkedRequestTracker.h"

namespace {

constexpr int kMaxOperations = 256;
const char* const kUsers[] = {"bob", "Bob", "carol"};
const char* const kAlbums[] = {"trip", "Trip"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::int32_t PieceNumber(FuzzedDataProvider& input) {
  // Mostly small numbers, sometimes any.
  return input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int32_t>(-1, 6)
                             : input.ConsumeIntegral<std::int32_t>();
}

// ---- Receiving.

// What the album requests took of one request, in order.
struct AlbumModel {
  std::vector<std::int32_t> numbers;
  std::string text;
};

struct SearchModel {
  std::uint32_t total = 0;
  std::int32_t lastAsked = 0;
};

void Receive(FuzzedDataProvider& input) {
  ChunkedRequestTracker tracker;
  const ClientController* const owner = nullptr;
  AlbumRequests albums;
  FriendSearch::Limits limits;
  limits.piecesPerFriend = 4;
  limits.filesPerFriend = 8;
  limits.filesPerSearch = 12;
  FriendSearch search(limits);
  std::map<std::string, AlbumModel> albumModels;
  std::map<std::string, SearchModel> searchModels;
  std::int64_t now = 1000;
  const std::string folder = FuzzWorkFolder() + "/albums";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  for (int operation = 0; operation < kMaxOperations && input.remaining_bytes() > 0; ++operation) {
    const std::string user = input.PickValueInArray(kUsers);
    const std::string album = input.PickValueInArray(kAlbums);
    const std::string key = AlbumRequests::Key(user, album);
    const std::string path = folder + "/" + key + ".xml";
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0:  // the page asks for an album's contents
        if (albums.Start(key, now)) {
          tracker.ExpectFirst(owner, ChunkKind::kAlbum, user, album);
          albumModels[key] = AlbumModel{};
          std::filesystem::remove(path);
        }
        break;
      case 1:    // the friend sends a piece of album contents
      case 2: {  // ... and it reaches the album requests past the tracker
        const bool tracked = input.ConsumeIntegralInRange(1, 2) == 1;
        const std::int32_t number = PieceNumber(input);
        const std::string text = input.ConsumeRandomLengthString(64);
        const std::string packed = input.ConsumeBool() ? CompressString(text) : text;
        if (tracked && !tracker.Accept(owner, ChunkKind::kAlbum, user, album, number)) break;
        const AlbumRequests::Taken taken = albums.TakePiece(key, number, packed, path, now);
        AlbumModel& model = albumModels[key];
        if (taken.kind == AlbumRequests::Taken::kDropped) {
          // Dropped out of order, or the request failed and is gone with what it had.
          if (!albums.Request(key)) model = AlbumModel{};
          break;
        }
        model.numbers.push_back(number);
        model.text += text;
        if (taken.kind == AlbumRequests::Taken::kAskNext) {
          if (taken.next != static_cast<std::int32_t>(model.numbers.size())) std::abort();
          if (tracked) tracker.ExpectChunk(owner, ChunkKind::kAlbum, user, album, taken.next);
        }
        if (taken.kind == AlbumRequests::Taken::kComplete) {
          // The count first, then every piece after it in order; the file holds their text.
          const std::int32_t count = model.numbers.front();
          if (static_cast<std::int32_t>(model.numbers.size()) != count) std::abort();
          for (std::int32_t i = 1; i < count; ++i) {
            if (model.numbers[i] != i) std::abort();
          }
          if (ReadFile(path) != model.text) std::abort();
          albums.Finish(key, taken.serial);
          model = AlbumModel{};
        } else if (std::filesystem::exists(path)) {
          std::abort();  // a page never sees part of an album
        }
        break;
      }
      case 3:  // the page searches the friend's shares
        search.Ask(user, now);
        tracker.ExpectFirst(owner, ChunkKind::kSearch, user);
        searchModels[AlbumRequests::Key(user, "")] = SearchModel{};
        break;
      case 4: {  // the friend sends a piece of its search answer
        const std::int32_t number = PieceNumber(input);
        std::vector<SearchResultRow> files;
        for (int count = input.ConsumeIntegralInRange(0, 6); count > 0; --count) {
          files.push_back({"share\\f" + std::to_string(input.ConsumeIntegralInRange(0, 20)), 1, "ab"});
        }
        if (!tracker.Accept(owner, ChunkKind::kSearch, user, "", number)) break;
        SearchModel& model = searchModels[AlbumRequests::Key(user, "")];
        const bool first = model.total == 0;
        if (first) model.total = static_cast<std::uint32_t>(number);
        int asks = 0;
        search.TakePiece(user, number, std::move(files), now, [&](std::int32_t next) {
          ++asks;
          const std::uint32_t wanted = std::min(model.total, limits.piecesPerFriend);
          if (next < 1 || static_cast<std::uint32_t>(next) >= wanted) std::abort();
          if (next != (first ? 1 : number + 1) || next <= model.lastAsked) std::abort();
          model.lastAsked = next;
          tracker.ExpectChunk(owner, ChunkKind::kSearch, user, "", next);
        });
        if (asks > 1) std::abort();
        break;
      }
      default:
        now += input.ConsumeIntegralInRange(0, 40);
        search.Check(now);
        break;
    }
    const FriendSearch::Page page = search.Results(0, limits.filesPerSearch + 1);
    if (page.total > limits.filesPerSearch || page.results.size() != page.total) std::abort();
    for (const auto& [userId, progress] : search.GetProgress()) {
      if (progress.files > limits.filesPerFriend || progress.progress < 0.0 || progress.progress > 1.0) std::abort();
    }
  }
}

// ---- Answering.

struct AnswerModel {
  std::vector<std::string> pieces;
  std::vector<bool> sent;
  bool lastSaid = false;
  std::int64_t time = 0;
};

void CheckCut(const std::vector<std::string>& lines, const std::vector<std::string>& pieces, std::size_t limit) {
  std::string all;
  for (const std::string& line : lines) all += line;
  std::string joined;
  std::size_t line = 0;
  for (const std::string& piece : pieces) {
    if (piece.empty()) std::abort();
    // Each piece is whole lines.
    std::string rebuilt;
    while (rebuilt.size() < piece.size() && line < lines.size()) rebuilt += lines[line++];
    if (rebuilt != piece) std::abort();
    joined += piece;
  }
  if (joined != all) std::abort();
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].size() <= limit) std::abort();
  }
}

void Answer(FuzzedDataProvider& input) {
  ResultChunkStore store;
  std::map<std::pair<std::string, std::string>, AnswerModel> answers;
  std::map<std::string, std::deque<std::int64_t>> repeats;  // by peer: when pieces went again
  std::int64_t now = 5000;
  const char* const kPeers[] = {"p1", "p2"};
  const char* const kKeys[] = {"browse", "search"};

  for (int operation = 0; operation < kMaxOperations && input.remaining_bytes() > 0; ++operation) {
    const std::string peer = input.PickValueInArray(kPeers);
    const std::string key = input.PickValueInArray(kKeys);
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0: {  // an answer is made
        std::vector<std::string> lines;
        for (int count = input.ConsumeIntegralInRange(0, 12); count > 0; --count) {
          lines.push_back(input.ConsumeRandomLengthString(12));
        }
        const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, 24);
        std::vector<std::string> pieces = ResultChunkStore::CutIntoPieces(lines, limit);
        CheckCut(lines, pieces, limit);
        if (store.Make(peer, key, "owner", pieces, now) != static_cast<int>(pieces.size())) std::abort();
        answers[{peer, key}] = AnswerModel{pieces, std::vector<bool>(pieces.size(), false), false, now};
        break;
      }
      case 1:
      case 2: {  // the friend asks for a piece
        const std::int32_t number = PieceNumber(input);
        std::optional<std::string> sent;
        const auto outcome =
            store.SendPiece(peer, key, number, now, [&](const std::string& piece, const std::string& owner) {
              if (sent || owner != "owner") std::abort();
              sent = piece;
            });
        using Outcome = ResultChunkStore::Outcome;
        const auto found = answers.find({peer, key});
        if (found == answers.end()) {
          if (outcome != Outcome::kMissing || sent) std::abort();
          break;
        }
        AnswerModel& model = found->second;
        const auto total = static_cast<std::int32_t>(model.pieces.size());
        const std::int32_t index = number == total ? 0 : number;
        const bool valid = total > 0 && index >= 0 && index < total && (index != 0 || number == total);
        if (!valid) {
          if (outcome != Outcome::kNoSuchPiece || sent) std::abort();
          break;
        }
        if (outcome == Outcome::kRefused) {
          if (sent || !model.sent[index]) std::abort();  // a piece not sent yet is owed
          break;
        }
        if ((outcome != Outcome::kSent && outcome != Outcome::kLastSent) || sent != model.pieces[index]) std::abort();
        if (model.sent[index]) {
          auto& times = repeats[peer];
          times.push_back(now);
          while (times.front() <= now - ResultChunkStore::kWindowSeconds) times.pop_front();
          // Two windows may meet within one window's span.
          if (times.size() > 2 * ResultChunkStore::kRepeatsPerWindow) std::abort();
        }
        model.sent[index] = true;
        model.time = now;
        const bool all = std::all_of(model.sent.begin(), model.sent.end(), [](bool done) { return done; });
        if ((outcome == Outcome::kLastSent) != (all && !model.lastSaid)) std::abort();
        model.lastSaid = model.lastSaid || outcome == Outcome::kLastSent;
        break;
      }
      case 3:
        now += input.ConsumeIntegralInRange(0, 150);
        break;
      default: {
        store.Expire(now);
        for (auto it = answers.begin(); it != answers.end();) {
          const bool idle = now - it->second.time > ResultChunkStore::kExpirySeconds;
          if (store.Has(it->first.first, it->first.second) == idle) std::abort();
          it = idle ? answers.erase(it) : std::next(it);
        }
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    Receive(input);
  } else {
    Answer(input);
  }
  return 0;
}
