#pragma once
// The answers to friends that go out in pieces (a browse listing, a search
// answer, an album's contents), kept by peer and key until the friend has
// asked for every piece or the answer has waited too long. Pieces are kept
// by their number, so a friend that asks again for a piece it lost gets
// that same piece.
//
// Numbering: the first piece goes out unasked with the number of pieces as
// its number; the friend then asks for 1 .. total-1, and piece k is the
// k-th after the first.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class ResultChunkStore {
 public:
  // A piece is closed once it is longer than this.
  static constexpr std::size_t kPieceLimit = 32255;
  // Seconds an answer waits for its next request.
  static constexpr std::int64_t kExpirySeconds = 120;

  // Lines cut into pieces between lines only; none for no lines.
  static std::vector<std::string> CutIntoPieces(const std::vector<std::string>& lines,
                                                std::size_t limit = kPieceLimit);

  // Replaces any answer under the same peer and key; returns the number of pieces.
  int Make(const std::string& peer, const std::string& key, const std::string& owner,
           std::vector<std::string> pieces, std::int64_t now);

  enum class Outcome { kSent, kLastSent, kMissing, kNoSuchPiece };
  // Hands piece chunkNo to send while the store's lock is held (so pieces
  // reach the send queue in the order they were taken). kLastSent: every
  // piece has now gone out at least once and the answer is dropped.
  Outcome SendPiece(const std::string& peer, const std::string& key, std::int32_t chunkNo, std::int64_t now,
                    const std::function<void(const std::string& piece, const std::string& owner)>& send);

  // Drops answers idle for more than kExpirySeconds; returns how many.
  int Expire(std::int64_t now);

  bool Has(const std::string& peer, const std::string& key) const;

 private:
  struct ResultChunkList {
    std::string owner;                 // the requesting user id
    std::vector<std::string> pieces;   // in number order (the first at 0)
    std::vector<bool> sent;
    int total = 0;
    int sentCount = 0;                 // distinct pieces sent
    std::int64_t time = 0;             // creation or latest piece sent
  };

  mutable Mutex m_mutex;
  std::map<std::string, std::map<std::string, ResultChunkList>> m_results GUARDED_BY(m_mutex);
};
