#pragma once
// The answers to friends that go out in pieces (a browse listing, a search
// answer, an album's contents), kept by peer and key until nobody has asked
// for a piece of them for kExpirySeconds, whether or not every piece went
// out: a friend that lost a piece, the last one included, asks for it again
// and gets that same piece.
//
// What one friend can make this client send is bounded: the first sending
// of each piece is owed, but pieces it has had already are sent again at
// most kRepeatsPerWindow times in kWindowSeconds (over all its answers, so a
// new answer does not refill it). Requests beyond that, and requests for
// answers or pieces there are none of, are refused; the first refusal of a
// window is logged, the others counted and summed up when the window ends.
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
  // Seconds an answer is kept after its latest piece went out.
  static constexpr std::int64_t kExpirySeconds = 120;
  // Pieces a friend has had already that are sent again in one window.
  static constexpr int kRepeatsPerWindow = 64;
  static constexpr std::int64_t kWindowSeconds = 60;

  // Lines cut into pieces between lines only; none for no lines.
  static std::vector<std::string> CutIntoPieces(const std::vector<std::string>& lines,
                                                std::size_t limit = kPieceLimit);

  // Replaces any answer under the same peer and key; returns the number of pieces.
  int Make(const std::string& peer, const std::string& key, const std::string& owner,
           std::vector<std::string> pieces, std::int64_t now);

  // kRefused: the piece exists but the peer has used up its repeats.
  enum class Outcome { kSent, kLastSent, kMissing, kNoSuchPiece, kRefused };
  // Hands piece chunkNo to send while the store's lock is held (so pieces
  // reach the send queue in the order they were taken). kLastSent: with
  // this one every piece has gone out at least once (said once per answer).
  Outcome SendPiece(const std::string& peer, const std::string& key, std::int32_t chunkNo, std::int64_t now,
                    const std::function<void(const std::string& piece, const std::string& owner)>& send);

  // Drops answers idle for more than kExpirySeconds and the peers' windows
  // that have ended (logging what they refused); returns how many answers.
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
  // What one peer was sent again, and refused, in its current window.
  struct PeerWindow {
    std::int64_t start = 0;
    int repeats = 0;
    int refused = 0;
  };

  // The peer's window at now, a new one once the old has ended.
  PeerWindow& WindowOf(const std::string& peer, std::int64_t now) REQUIRES(m_mutex);
  void Refuse(const std::string& peer, PeerWindow& window, const std::string& why) REQUIRES(m_mutex);

  mutable Mutex m_mutex;
  std::map<std::string, std::map<std::string, ResultChunkList>> m_results GUARDED_BY(m_mutex);
  std::map<std::string, PeerWindow> m_windows GUARDED_BY(m_mutex);
};
